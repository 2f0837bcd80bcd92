// The project template list: built-ins, the file with its older form and fall-backs, numbering
// of new and imported templates, removal, the save with its backups; and applying a template
// to a project with the list rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/string_list.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/template_apply.h"
#include "store/templates_list.h"
#include "support/test_support.h"

using namespace tw;
using namespace twtest;

namespace {

// Checks the project template list through its whole life: texts built in memory are loaded, the
// list is edited, saved to a temporary folder and read back, and its templates are applied to
// projects. The helpers after the fixture assemble the file text block by block, and most tests
// compare the outcome as a flat sequence of template numbers across the groups. The engine's
// global state is shared between tests, so the fixture resets it around each one, and a test that
// loads a second time for a fresh result resets it again itself. The last part covers the merging
// of lists, first alone and then as part of applying a template to one project or to a whole
// folder tree.
class Templates : public ::testing::Test {
protected:
    // Resetting before the test as well as after it matters: the plain TEST cases further down
    // have no fixture, so nothing is reset around them.
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override { ResetEngineGlobals(); }
    TTemplateNames names = DefaultTemplateNames();

    // Walks the flat index, which runs through the groups one after another, so the result shows
    // both the order of the groups and the order inside them.
    std::vector<std::int32_t> Numbers(const TTemplatesList& L) {
        std::vector<std::int32_t> Out;
        for (int i = 0; i < L.GetCount(); ++i) Out.push_back(L.GetTemplate(i)->IID);
        return Out;
    }
    // The load and save calls get their folder with a closing backslash, while the tests' own file
    // access goes through D.path().
    std::string Folder(const TempDir& D) { return D.str() + "\\"; }
};

// A template file's text: the header, then the given blocks.
std::string File(const std::string& Blocks, const std::string& Header = "DTemplate=0\r\n") {
    // Header and Blocks are joined as they stand, so a caller that passes its own header must end
    // it with a line break or it runs into the first block.
    return "Stream 1.2 File\r\n" + Header + Blocks;
}
// Count holds the direct children only. A group with a subgroup and one project writes Count=2,
// and the subgroup's own project is counted in the subgroup's block.
std::string Group(int IID, const std::string& Caption, const std::vector<std::string>& Children) {
    std::string S = "[Object]\r\nType=1\r\nIID=" + std::to_string(IID) + "\r\nText=" + Caption +
                    "\r\nCount=" + std::to_string(Children.size()) + "\r\n";
    for (const auto& C : Children) S += C;
    return S;
}
// More is appended after the caption, so it must consist of complete lines, each with its own line
// break.
std::string Project(int IID, const std::string& Caption, const std::string& More = "") {
    return "[Object]\r\nType=0\r\nIID=" + std::to_string(IID) + "\r\nCaption=" + Caption + "\r\n" + More;
}

// An empty text is a valid first start, not an error: the load answers true and fills the list
// from the built-ins.
TEST_F(Templates, AFirstStartMakesTheTwelveBuiltInsInTheirThreeGroups) {
    TTemplatesList L;
    std::string Error;
    EXPECT_TRUE(L.LoadFromText("", names, Error)) << Error;
    // The flat order follows the groups, not the numbers, which is why 7008 stands before 7001.
    EXPECT_EQ(Numbers(L), (std::vector<std::int32_t>{7000, 7003, 7004, 7005, 7006, 7008, 7001, 7002, 7007, 7009,
                                                     7010, 7011}));
    ASSERT_EQ(L.Groups().size(), 3u);
    EXPECT_EQ(L.Groups()[0]->IID, kGroupGeneral);
    EXPECT_EQ(L.Groups()[0]->Caption, "General Templates");
    EXPECT_EQ(L.Groups()[1]->Caption, "Single Page Templates");
    EXPECT_EQ(L.DefaultTemplateIndex, 0);
    EXPECT_EQ(L.GetDefaultTemplate()->Caption, "Default Template");
    EXPECT_EQ(L.GetTemplate(2)->Caption, "Download only Flash files from the site");
    // The built-ins were made rather than read, so the list counts as changed although nobody
    // edited it.
    EXPECT_TRUE(L.TemplatesChanged);
    // With twelve templates the valid indices are 0 to 11; one step past either end gives null
    // instead of an access outside the list.
    EXPECT_EQ(L.GetTemplate(12), nullptr);
    EXPECT_EQ(L.GetTemplate(-1), nullptr);
}

TEST_F(Templates, BuiltInsCarryTheirSettings) {
    TTemplatesList L;
    std::string Error;
    L.LoadFromText("", names, Error);
    // Finds a template by number, since its index depends on the group order. The reference points
    // into L and holds as long as the list is not changed. A missing number throws, which fails
    // the test instead of dereferencing null.
    auto T = [&](std::int32_t N) -> TDClass& {
        for (int i = 0; i < L.GetCount(); ++i)
            if (L.GetTemplate(i)->IID == N) return *L.GetTemplate(i);
        throw std::runtime_error("missing");
    };
    // Fresh defaults serve as the yardstick, so the checks against them keep working when a
    // default value changes.
    TDClass Defaults;
    Defaults.SetDefaults();
    EXPECT_EQ(T(7000).Lev, Defaults.Lev);
    EXPECT_EQ(T(7001).Lev, 0);
    EXPECT_TRUE(T(7002).FT[ftText].Skip && T(7002).FT[ftVideo].Skip && !T(7002).FT[ftImages].Skip);
    EXPECT_EQ(T(7003).Lev, 1000010);
    EXPECT_EQ(T(7003).RSrvsBx, 1);
    EXPECT_EQ(T(7003).RPathBx, 1);
    EXPECT_EQ(T(7004).FT[ftUDef].Exts, "swf");
    EXPECT_TRUE(T(7004).FT[ftImages].Skip && !T(7004).FT[ftUDef].Skip);
    // The built-in puts its extension in front of the default archive list and keeps the rest of
    // that list.
    EXPECT_EQ(T(7007).FT[ftArchive].Exts, "exe\r\n" + Defaults.FT[ftArchive].Exts);
    EXPECT_EQ(T(7009).RPathBx, 0);
    EXPECT_EQ(T(7009).FT[ftImages].Location, 3);
    EXPECT_EQ(T(7009).RFileIn.Count(), 16);
    EXPECT_EQ(T(7010).RFileIn.Count(), 8);
    // Text() ends every line with a break, the last one too, unlike the Exts strings, which have
    // breaks only between entries.
    EXPECT_EQ(T(7010).RFileEx.Text(), "&p=[1-9]\r\n&mode=\r\n&sort\r\n?sort\r\nlast-post.\r\n");
    EXPECT_EQ(T(7011).RFileIn[0], "^[0-9]*.html");
    EXPECT_EQ(T(7011).RPathBx, Defaults.RPathBx);
}

struct TLoadCase {
    const char* Name;
    std::string Text;
    bool Ok;
    std::vector<std::int32_t> Numbers;  // the flat order
    // An index into the flat order, not a template number.
    std::int32_t Default;
    // The highest number given out so far. It is 8000 while no loose template has raised it, and
    // the next new template gets the number after it.
    std::int32_t LastId;
};

TEST_F(Templates, LoadingTakesTheFileAndMakesMissingBuiltInsAgain) {
    const std::vector<TLoadCase> Cases = {
        {"groups only: the user's 8001 does not raise the last number",
         File(Group(7003, "Mine", {Project(8001, "A"), Project(8002, "B")}), "DTemplate=1\r\n"), true,
         {8001, 8002, 7000, 7003, 7004, 7005, 7006, 7008, 7001, 7002, 7007, 7009, 7010, 7011}, 1, 8000},
        {"older form: placed by number, loose numbers raise the last number",
         File(Project(7000, "Old default") + Project(8123, "Loose") + Project(7009, "Forum")), true,
         {7000, 7001, 7002, 7007, 8123, 7009, 7010, 7011, 7003, 7004, 7005, 7006, 7008}, 0, 8123},
        {"a default out of range is 0", File(Group(7003, "U", {Project(8001, "A")}), "DTemplate=99\r\n"), true,
         {8001, 7000, 7003, 7004, 7005, 7006, 7008, 7001, 7002, 7007, 7009, 7010, 7011}, 0, 8000},
        {"an unreadable default is 0", File(Group(7003, "U", {Project(8001, "A")}), "DTemplate=x1\r\n"), true,
         {8001, 7000, 7003, 7004, 7005, 7006, 7008, 7001, 7002, 7007, 7009, 7010, 7011}, 0, 8000},
        {"a folder inside a group is dropped",
         File(Group(7003, "U", {Group(5, "Sub", {Project(8005, "Deep")}), Project(8001, "A")})), true,
         {8001, 7000, 7003, 7004, 7005, 7006, 7008, 7001, 7002, 7007, 7009, 7010, 7011}, 0, 8000},
        {"garbage gives the built-ins and an error", "\x01\x02 no stream here\r\n=\r\n", false,
         {7000, 7003, 7004, 7005, 7006, 7008, 7001, 7002, 7007, 7009, 7010, 7011}, 0, 8000},
        {"a group cut off in its count keeps what was read",
         File(Group(7003, "U", {Project(8001, "A")})) + Group(7002, "Cut", {Project(7010, "F")}).substr(0, 60),
         true, {8001}, 0, 8000},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The fixture resets once per test, not once per row, so each row needs its own reset to
        // start from the same state.
        ResetEngineGlobals();
        TTemplatesList L;
        std::string Error;
        EXPECT_EQ(L.LoadFromText(C.Text, names, Error), C.Ok) << Error;
        const auto Got = Numbers(L);
        if (C.Numbers.size() == 1) {
            // Only the head is fixed; every built-in must be there in any case.
            ASSERT_FALSE(Got.empty());
            EXPECT_EQ(Got[0], C.Numbers[0]);
        } else {
            EXPECT_EQ(Got, C.Numbers);
        }
        // Holds for every row, the garbage and the cut-off text included: whatever the file lacks,
        // the twelve built-in numbers are present after the load.
        for (std::int32_t N = 7000; N <= 7011; ++N)
            EXPECT_NE(std::find(Got.begin(), Got.end(), N), Got.end()) << N;
        EXPECT_EQ(L.DefaultTemplateIndex, C.Default);
        EXPECT_EQ(L.LastTemplateId, C.LastId);
    }
}

TEST_F(Templates, AnOlderFormTemplateWithAnAddressLosesItsWholeUrlText) {
    TTemplatesList L;
    std::string Error;
    // The loose template has an address and an option in its URL text and loses both. The grouped
    // one has only an option, which stays. The semicolon after \x01 also ends the hex escape; a
    // hex digit there would become part of it.
    ASSERT_TRUE(L.LoadFromText(File(Project(8200, "Loose", "URL=http://a.example/\x01;depth=3\r\n") +
                                    Group(7003, "U", {Project(8201, "Grouped", "URL=;keep=1\r\n")})),
                               names, Error));
    EXPECT_EQ(L.GetTemplate(0)->URL, "");
    EXPECT_EQ(L.GetTemplate(0)->IID, 8200);
    EXPECT_EQ(L.GetTemplate(1)->URL, ";keep=1");
}

TEST_F(Templates, NewAndImportedTemplatesAreNumberedAboveTheLast) {
    TTemplatesList L;
    std::string Error;
    L.LoadFromText(File(Group(7003, "U", {Project(8001, "Existing")})), names, Error);
    auto N = L.NewUserTemplate("New Template");
    EXPECT_EQ(N->IID, 8001);  // a file of groups never raises the number
    EXPECT_EQ(N->Caption, "New Template");
    // A new template starts from the settings of the current default template, not from bare
    // defaults.
    EXPECT_EQ(N->Lev, L.GetDefaultTemplate()->Lev);
    L.AddUserTemplate(std::move(N), names);

    struct TImport { std::int32_t In, Out; };
    // A number in the built-in range is replaced: 7005 becomes 8002, the next after the 8001 just
    // given out. The others are kept, and 8500 stays even though it comes after 9000.
    for (TImport C : {TImport{7005, 8002}, TImport{9000, 9000}, TImport{8500, 8500}}) {
        auto T = std::make_unique<TDClass>();
        T->SetDefaults();
        T->IID = C.In;
        // Everything from here to LastStart belongs to one project's address or its past runs, and
        // the import must clear it. Each field gets a value other than its cleared one, so a
        // forgotten field shows up.
        T->SetUrl("http://a.example/\r\n;runbefore=touch x");
        T->S200 = 5;
        T->SErr = 2;
        T->LFiles = 9;
        T->LSize = 100;
        T->Stopped = true;
        T->SuspendFile = "q.que";
        T->LastStart = 1000;
        // The list takes ownership and T is empty afterwards, so the checks go through the
        // returned pointer.
        TDClass* Got = L.Import(std::move(T), names);
        SCOPED_TRACE(C.In);
        EXPECT_EQ(Got->IID, C.Out);
        EXPECT_EQ(Got->URL, "");
        EXPECT_EQ(Got->S200 + Got->SErr + Got->LFiles + Got->LSize, 0);
        EXPECT_FALSE(Got->Stopped);
        EXPECT_EQ(Got->SuspendFile, "");
        EXPECT_EQ(Got->LastStart, 0);
        EXPECT_TRUE(Got->OptionsUntrusted);
        // GroupOf takes a flat index, so the pointer is first turned into one.
        EXPECT_EQ(L.GroupOf(L.IndexOf(Got)), kGroupUser);
    }
}

// The default is stored as an index, so a removal has to adjust it. With three templates and
// default 2, removing index 0 moves the default to 1, which is the same template. Removing index 2
// itself also gives 1, but now that is its neighbour. The last remaining template can't be
// removed, so a default always exists in these cases.
TEST_F(Templates, RemovingKeepsTheDefaultOnATemplate) {
    struct TCase { const char* Name; int Count, Default, Remove; bool Removed; int After; };
    const TCase Cases[] = {
        {"the default itself: the next one takes its index", 3, 1, 1, true, 1},
        {"the default as last: the one before", 3, 2, 2, true, 1},
        {"one before the default: the index follows it", 3, 2, 0, true, 1},
        {"one after the default: unchanged", 3, 0, 2, true, 0},
        {"the only one: nothing happens", 1, 0, 0, false, 0},
        {"out of range: nothing happens", 3, 0, 7, false, 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTemplatesList L;
        for (int i = 0; i < C.Count; ++i) {
            auto T = std::make_unique<TDClass>();
            T->IID = 8001 + i;
            L.AddUserTemplate(std::move(T), names);
        }
        L.DefaultTemplateIndex = C.Default;
        EXPECT_EQ(L.Remove(C.Remove), C.Removed);
        EXPECT_EQ(L.GetCount(), C.Count - (C.Removed ? 1 : 0));
        EXPECT_EQ(L.DefaultTemplateIndex, C.After);
    }
}

TEST_F(Templates, TheFileReadsBackAndAFailedSaveKeepsThePreviousOne) {
    TempDir D;
    const std::string Data = Folder(D);
    TTemplatesList L;
    std::string Error;
    ASSERT_TRUE(L.LoadFromFile(Data, names, Error)) << Error;
    auto T = L.NewUserTemplate("Mine");
    T->Lev = 4;
    T->Psw = "secret";
    L.AddUserTemplate(std::move(T), names);
    // The built-ins fill indices 0 to 11, so the added template stands at 12. The caption check
    // after reading back confirms it.
    L.SetDefaultIndex(12);
    std::vector<int> Draws = {5, 55, 27};
    // Replaces the draw that decides on the backups, which makes them predictable. Each call uses
    // up one of the three values, and a fourth call would read from an empty vector, so the save
    // may draw at most three times.
    L.Draw = [&Draws](int) { int V = Draws.front(); Draws.erase(Draws.begin()); return V; };
    ASSERT_TRUE(L.SaveToFile(Data, Error)) << Error;
    const std::string Saved = ReadFileBytes(D.path() / "Templates.dat");
    // Searching backwards from position 0 can match only at the very start, so this is a check of
    // the file's beginning.
    EXPECT_EQ(Saved.rfind("Stream 1.2 File\r\nDTemplate=12\r\n[Object]\r\nType=1\r\n", 0), 0u) << Saved.substr(0, 80);
    // The backups hold the text just saved, not the one before it.
    for (const char* B : {"Templates.bk1", "Templates.bk2", "Templates.bk3"})
        EXPECT_EQ(ReadFileBytes(D.path() / B), Saved) << B;

    ResetEngineGlobals();
    TTemplatesList Back;
    ASSERT_TRUE(Back.LoadFromFile(Data, names, Error)) << Error;
    EXPECT_EQ(Numbers(Back), Numbers(L));
    EXPECT_EQ(Back.DefaultTemplateIndex, 12);
    EXPECT_EQ(Back.GetDefaultTemplate()->Caption, "Mine");
    EXPECT_EQ(Back.GetDefaultTemplate()->Lev, 4);
    EXPECT_EQ(Back.GetDefaultTemplate()->Psw, "secret");

    // No backup this time; the target can't be replaced (a folder stands in its place).
    L.Draw = [](int) { return 0; };
    std::filesystem::remove(D.path() / "Templates.dat");
    // A folder under the target's name makes the replacement fail. The save must report that with
    // a message and leave the folder standing.
    std::filesystem::create_directory(D.path() / "Templates.dat");
    EXPECT_FALSE(L.SaveToFile(Data, Error));
    EXPECT_FALSE(Error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(D.path() / "Templates.dat"));
}

TEST_F(Templates, TheLoadTakesTheFirstFileThatExistsAndSetsAsideOneItCannotRead) {
    TempDir D;
    const std::string Data = Folder(D);
    WriteFileBytes(D.path() / "Template.dat", File(Group(7003, "U", {Project(8001, "From old name")})));
    TTemplatesList L;
    std::string Error;
    ASSERT_TRUE(L.LoadFromFile(Data, names, Error)) << Error;
    EXPECT_EQ(L.GetTemplate(0)->Caption, "From old name");

    // The test does not remove Template.dat, yet Templates.$$$ is tried before it. After the
    // failure the load does not go on to the older name: the count is 12, where the older file's
    // template would have made it 13.
    WriteFileBytes(D.path() / "Templates.$$$", "garbage without objects\r\n");
    ResetEngineGlobals();
    TTemplatesList G;
    EXPECT_FALSE(G.LoadFromFile(Data, names, Error));
    EXPECT_NE(Error.find("no templates"), std::string::npos) << Error;
    EXPECT_EQ(G.GetCount(), 12);
    // The unreadable file is renamed with its bytes unchanged, so its content can still be
    // recovered and the next load does not meet it again.
    EXPECT_EQ(ReadFileBytes(D.path() / "Templates.$$$.bad"), "garbage without objects\r\n");
    EXPECT_FALSE(std::filesystem::exists(D.path() / "Templates.$$$"));

    // One byte over the limit is enough for a refusal. The size comes back unchanged in the .bad
    // file, so the file is set aside whole, not shortened.
    WriteFileBytes(D.path() / "Templates.dat", std::string(kMaxTemplatesFileBytes + 1, 'x'));
    TTemplatesList Big;
    EXPECT_FALSE(Big.LoadFromFile(Data, names, Error));
    EXPECT_NE(Error.find("too large"), std::string::npos) << Error;
    EXPECT_EQ(Big.GetCount(), 12);
    EXPECT_EQ(std::filesystem::file_size(D.path() / "Templates.dat.bad"), kMaxTemplatesFileBytes + 1);
}

TEST_F(Templates, TemplatesAndGroupsAreCutAtTheirBounds) {
    // Five templates over two groups and the older form, with a bound of three.
    const std::string Text = File(Group(7003, "A", {Project(9001, "1"), Project(9002, "2")}) + Project(9003, "3") +
                                  Group(7004, "B", {Project(9004, "4"), Project(9005, "5")}));
    // The bound counts templates over all groups together, loose ones included. The sum of exactly
    // 3 also shows that parsing alone adds no built-ins; that is left to the list's load.
    TTemplatesText R = ParseTemplatesText(Text, names, 3);
    EXPECT_TRUE(R.Truncated);
    std::size_t Kept = 0;
    for (const auto& G : R.Groups) Kept += G->Children.size();
    EXPECT_EQ(Kept, 3u);
    // A bound equal to the number of templates cuts nothing.
    EXPECT_FALSE(ParseTemplatesText(Text, names, 5).Truncated);

    std::string Groups;
    // The loop runs up to and including the bound, which gives one group too many. For the list's
    // load a cut text is a failure: it drops what was read and falls back to the twelve built-ins.
    for (std::size_t i = 0; i <= kMaxTemplateGroups; ++i) Groups += Group(int(10 + i), "G", {});
    TTemplatesList L;
    std::string Error;
    EXPECT_FALSE(L.LoadFromText(File(Groups), names, Error));
    EXPECT_NE(Error.find("more templates"), std::string::npos) << Error;
    EXPECT_EQ(L.GetCount(), 12);
}

// ---- Applying ----------------------------------------------------------------------------------

struct TMergeCase {
    const char* Name;
    std::string Project, Template;
    // Whether a line that starts with a blank holds marks, one character for each entry in order.
    // When false, such a line is an ordinary entry.
    bool Marks;
    std::string Want;
};

TEST(TemplateLists, MergeAddsMissingEntriesWithTheirMarks) {
    // Entries without a mark are filled with x where a later entry needs its place. In the first
    // case html and htm have none, so " xo" for pdf and zip becomes " xxxo". Trailing entries are
    // not filled: where the template marks only b of b and c, the result is " xo" for a and b, and
    // c stays without a mark.
    const TMergeCase Cases[] = {
        {"marks come along and the project gets a marks line", "html\r\nhtm", "pdf\r\nzip\r\n xo", true,
         "html\r\nhtm\r\npdf\r\nzip\r\n xxxo"},
        {"the project's marks line is extended", "html\r\nhtm\r\n xo", "pdf\r\nzip\r\n ox", true,
         "html\r\nhtm\r\npdf\r\nzip\r\n xoox"},
        {"entries in other letter case are not added again", "Forum\r\nposts", "forum\r\nPOSTS\r\nnew", true,
         "Forum\r\nposts\r\nnew"},
        {"an empty template changes nothing", "a\r\n xo", "", true, "a\r\n xo"},
        {"a template of only a marks line changes nothing", "a", " x", true, "a"},
        {"empty lines are skipped", "a", "\r\nb\r\n\r\nc", true, "a\r\nb\r\nc"},
        {"marks only for entries the template marked", "a", "b\r\nc\r\n o", true, "a\r\nb\r\nc\r\n xo"},
        {"into an empty list", "", "b\r\nc\r\n ox", true, "b\r\nc\r\n ox"},
        {"a list without marks takes blank-led lines as entries", "s1", " x\r\ns2", false, "s1\r\n x\r\ns2"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(MergeListText(C.Project, C.Template, C.Marks), C.Want);
    }
}

// B.EXAMPLE is already there in other letter case and is left out. C.example lands between b and d
// because the order ignores case too; by plain character codes it would come first. Its spelling
// is kept.
TEST(TemplateLists, ASortedListTakesAddedEntriesInTheirPlace) {
    TDClass P, T;
    P.SkipURLs.Add("http://b.example/");
    P.SkipURLs.Add("http://d.example/");
    T.SkipURLs.Add("http://C.example/");
    T.SkipURLs.Add("http://B.EXAMPLE/");
    T.SkipURLs.Add("http://a.example/");
    MergeList(P.SkipURLs, T.SkipURLs, false);
    EXPECT_EQ(P.SkipURLs.Text(), "http://a.example/\r\nhttp://b.example/\r\nhttp://C.example/\r\nhttp://d.example/\r\n");
}

TEST_F(Templates, OnlyTheTickedPagesAreCopied) {
    TTemplatesList L;
    std::string Error;
    L.LoadFromText("", names, Error);
    const TDClass& Default = *L.GetDefaultTemplate();

    TDClass Project;
    Project.SetDefaults();
    Project.IID = 5;
    Project.Caption = "Site";
    Project.SetUrl("http://site.example/");
    Project.Lev = 7;
    Project.FMGroup = 2;
    Project.FT[ftDocs].Skip = true;
    Project.FT[ftImages].Exts = "png";
    Project.RFileIn.Add("keep");
    // The saved text stands for all saved settings at once, so a later comparison catches a change
    // in any of them without naming each.
    const std::string Before = Project.SaveToText();

    TTemplatePages Level;
    Level.set(std::size_t(TTemplatePage::Level));
    ApplyTemplate(Project, Default, Level, false);
    EXPECT_EQ(Project.Lev, Default.Lev);
    // The one permitted change is undone first; whatever difference then remains was not supposed
    // to be copied.
    Project.Lev = 7;
    EXPECT_EQ(Project.SaveToText(), Before) << "only the level may change";

    TDClass Forum;
    // Index 9 of the built-in order is 7009. The settings go into a separate object, so the
    // changes below don't touch the list, and the number comes along, which the next check relies
    // on.
    Forum.AssignSettings(L.GetTemplate(9), true);  // 7009
    ASSERT_EQ(Forum.IID, 7009);
    // Differs from the project's value on purpose, otherwise a wrongly copied documents group
    // would go unnoticed.
    Forum.FT[ftDocs].Skip = false;
    Forum.FT[ftImages].Exts = "gif\r\nPNG\r\n xo";
    Forum.ImageDims.DimsEnabled = true;
    Forum.Dir = "c:\\forum\\";
    TTemplatePages Some;
    Some.set(std::size_t(TTemplatePage::Images));
    Some.set(std::size_t(TTemplatePage::Filenames));
    Some.set(std::size_t(TTemplatePage::DownloadDirectory));
    ApplyTemplate(Project, Forum, Some, true);
    EXPECT_EQ(Project.FT[ftImages].Location, 3);
    // PNG is already present as png and is dropped together with its o mark. Only gif is added
    // with its x, and png, unmarked until now, is filled with x.
    EXPECT_EQ(Project.FT[ftImages].Exts, "png\r\ngif\r\n xx");
    EXPECT_TRUE(Project.ImageDims.DimsEnabled);
    EXPECT_TRUE(Project.FT[ftDocs].Skip) << "the documents group is never copied";
    // The project's own entry plus the template's 16. The project's entry stays in front and the
    // added ones follow in the template's order.
    EXPECT_EQ(Project.RFileIn.Count(), 17);
    EXPECT_EQ(Project.RFileIn[0], "keep");
    EXPECT_EQ(Project.RFileIn[1], "showthread.php");
    EXPECT_EQ(Project.Dir, "c:\\forum\\");
    EXPECT_EQ(Project.FMGroup, 2);
    EXPECT_EQ(Project.URL, "http://site.example/");
    EXPECT_EQ(Project.IID, 5);
    EXPECT_EQ(Project.Caption, "Site");
}

TEST_F(Templates, AFolderTakesTheTemplateIntoEveryProjectBelowItInTreeOrder) {
    TDClass T;
    T.SetDefaults();
    T.Lev = 9;
    T.FT[ftText].Exts = "abc\r\n x";
    TDContainer Top;
    // The folder owns the new project; the returned pointer is only borrowed and holds while the
    // folder lives.
    auto Add = [](TDContainer& F, std::int32_t IID) {
        auto P = std::make_unique<TDClass>();
        P->SetDefaults();
        P->IID = IID;
        P->FT[ftText].Exts = "htm";
        return static_cast<TDClass*>(F.AddChild(std::move(P)));
    };
    TDClass* First = Add(Top, 1);
    auto Sub = std::make_unique<TDContainer>();
    Add(*Sub, 2);
    Add(*Sub, 3);
    // Sub already has its two projects and is empty after the move. Its position between 1 and 4
    // lets the order check show that a subfolder is walked where it stands.
    Top.AddChild(std::move(Sub));
    Add(Top, 4);
    TDContainer Other;
    Add(Other, 5);
    TTemplatePages Pages;
    Pages.set(std::size_t(TTemplatePage::Level));
    Pages.set(std::size_t(TTemplatePage::Text));
    std::vector<std::int32_t> Order;
    // The folder and one of its own projects: that project gets it twice, with the same result.
    const int N = ApplyTemplateToNodes({&Top, First, &Other}, T, Pages, true,
                                       [&Order](TDClass& P) { Order.push_back(P.IID); });
    // Counts applications, not different projects: four below Top, First once more, and one in
    // Other. The callback runs for each of them.
    EXPECT_EQ(N, 6);
    EXPECT_EQ(Order, (std::vector<std::int32_t>{1, 2, 3, 4, 1, 5}));
    EXPECT_EQ(First->Lev, 9);
    // The second pass finds abc already present and adds nothing, so neither the entry nor its
    // mark is doubled.
    EXPECT_EQ(First->FT[ftText].Exts, "htm\r\nabc\r\n xx");
}

}  // namespace
