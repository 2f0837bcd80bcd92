// Projects as text: which clipboard texts are object text, the repair of flattened line breaks,
// reading text from outside (lines that run or write turned off, limits), the Copy text read
// back, and where pasted objects land in the tree.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <memory>
#include <string>

#include "foundation/strsearch.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_options.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/project_tree_fixture.h"

using namespace tw;

namespace {

using treetest::Folder;
using treetest::Project;

// The table fixes how little may stand before the marker: one space, a space and a tab, quote
// marks, a line break or the "Stream 1.2 File" header pass, while two spaces or a lone tab do not.
// After the header a bare "\n" is not enough. Letter case makes no difference in either the marker
// or the header.
TEST(ProjectText, ObjectTextIsKnownByItsBeginning) {
    struct Case {
        const char* Text;
        bool Objects;
    } Cases[] = {
        {" \t[object]\r\nType=102", true},
        {">> [Object]\r\n", true},
        {"> [OBJECT]\r\n", true},
        {"[object]", true},
        {" [Object]", true},
        {"\r\n[Object]", true},
        {"Stream 1.2 File\r\r\n[Object]", true},
        {"STREAM 1.2 FILE\r\n[Object]", true},
        {"stream 1.2 file \r\n[object]", true},
        // URL texts
        {"http://example.com/", false},
        {"https://[::1]/[object]", false},
        {"  [object]", false},
        {"\t[object]", false},
        {"Stream 1.2 File\n[Object]", false},
        {"", false},
    };
    // The text itself is the failure message, since the rows have no names.
    for (const auto& C : Cases) EXPECT_EQ(IsProjectObjectText(C.Text), C.Objects) << C.Text;
}

TEST(ProjectText, FlattenedLineBreaksAreRepairedOnlyPastFourPairs) {
    // Expected strings are split after "\x02\x01" where the next letter is a or b, because a hex
    // escape takes in every hex digit that follows: "\x01b" would be one character, 0x1b. Before
    // "html" or "php" no split is needed, as h and p are not hex digits.
    struct Case {
        std::string Text;
        std::string Expected;
    } Cases[] = {
        // no key: nothing changes
        {"a##b##c##d##e##", "a##b##c##d##e##"},
        // three pairs after the key: not enough
        {"FTText.Exts=htm##html##php##", "FTText.Exts=htm##html##php##"},
        // four pairs: every pair of the text becomes a stored line break, before the key too
        {"U=a##b\r\nFTText.Exts=htm##html##php##asp##",
         "U=a\x02\x01" "b\r\nFTText.Exts=htm\x02\x01html\x02\x01php\x02\x01" "asp\x02\x01"},
        // pairs after "ftrext.b=" are not counted
        {"FTText.Exts=a##b##FTRExt.B=##c##d##", "FTText.Exts=a##b##FTRExt.B=##c##d##"},
        // the scan begins ten characters after the key's start ("#" right after "=" counts)
        {"FTText.Exts=####a##b##", "FTText.Exts=\x02\x01\x02\x01" "a\x02\x01" "b\x02\x01"},
        // a lone "#" between pairs is no pair
        {"FTText.Exts=a#b#c#d#e#", "FTText.Exts=a#b#c#d#e#"},
    };
    for (auto& C : Cases) {
        // The repair works in place, so it gets a copy and the row keeps its input for the
        // comparison below.
        std::string T = C.Text;
        const bool Changed = RepairFlattenedLineBreaks(T);
        EXPECT_EQ(T, C.Expected) << C.Text;
        // The return value must report a real change of the text, so the rows left as they were
        // must give false.
        EXPECT_EQ(Changed, C.Text != C.Expected) << C.Text;
    }
}

class Paste : public treetest::ProjectTreeTest {
protected:
    // Sites holds project a and folder Sub, with c inside Sub; Other is an empty folder. The tests
    // below reach nodes by these positions, so changing the string moves their targets.
    void Build() { BuildTree("Sites(a Sub(c)) Other()"); }
};

// The project goes out as text and comes back, so the lines are judged on reading. Option names
// match whatever their case, and the spaces before RunAfterSuccess are gone once its line is
// turned off.
TEST_F(Paste, LinesThatRunOrWriteArriveTurnedOff) {
    auto P = Project("p",
                     "http://example.com/\r\nrunbefore=/bin/sh -c x\r\n  RunAfterSuccess=x\r\n"
                     "browsebeforewithdelay=5;http://x/\r\ndllfilter=a.so\r\nlogfile=/tmp/l\r\n"
                     "warcfile=/tmp/w\r\nexportmaptocsv=/tmp/c\r\nlog-changed=/tmp/x\r\n"
                     "#runbefore=already off\r\nlevel=3\r\nreferer=http://r/");
    const std::string Text = ProjectObjectsText({P.get()}, "ZqVersion=Tarnwell 0.1.0");
    TProjectObjects Read = ReadProjectObjects(Text);
    ASSERT_EQ(Read.Objects.size(), 1u);
    auto& Got = static_cast<TDClass&>(*Read.Objects[0]);
    // Eight lines gain a "#". The runbefore line that already had one is neither counted nor given
    // a second, and level and referer stay as they were.
    EXPECT_EQ(Read.DisabledLines, 8);
    EXPECT_FALSE(ProjectOptionsTrusted(Got));
    EXPECT_EQ(Got.URL,
              "http://example.com/\r\n#runbefore=/bin/sh -c x\r\n#RunAfterSuccess=x\r\n"
              "#browsebeforewithdelay=5;http://x/\r\n#dllfilter=a.so\r\n#logfile=/tmp/l\r\n"
              "#warcfile=/tmp/w\r\n#exportmaptocsv=/tmp/c\r\n#log-changed=/tmp/x\r\n"
              "#runbefore=already off\r\nlevel=3\r\nreferer=http://r/");
}

TEST_F(Paste, CopiedTextReadsBackInEveryFormItTravelsIn) {
    auto F = Folder("F");
    auto One = Project("one", "http://one/\r\nlevel=2");
    // The text types' extensions: the stored line breaks a page flattens into "##".
    One->FT[0].Exts = "htm\r\nhtml\r\nphp\r\nasp\r\nshtml";
    // One is empty after the move, so its fields have to be set before this line.
    F->AddChild(std::move(One));
    F->AddChild(Project("two", "http://two/"));
    auto Lone = Project("three", "http://three/");
    const std::string Text = ProjectObjectsText({F.get(), Lone.get()}, "ZqVersion=Tarnwell 0.1.0");
    ASSERT_TRUE(IsProjectObjectText(Text));
    ASSERT_NE(Text.find("ZqVersion=Tarnwell 0.1.0"), std::string::npos);
    // As an e-mail quotes it.
    std::string Quoted;
    // Every line of Text, the last one included, must end in "\r\n": the next start is End + 2,
    // and with npos that sum would wrap round to 1 and the loop would not end.
    for (std::size_t From = 0; From < Text.size();) {
        std::size_t End = Text.find("\r\n", From);
        Quoted += "> " + Text.substr(From, End - From) + "\r\n";
        From = End + 2;
    }
    // As a web page flattens the stored line breaks of its values.
    std::string Flat = Text;
    // The five extensions have four breaks between them, just the number of pairs the repair asks
    // for. With one extension fewer, the flattened form would stay flat and the Exts check below
    // would fail.
    for (std::size_t At; (At = Flat.find("\x02\x01")) != std::string::npos;) Flat.replace(At, 2, "##");
    const std::string Forms[] = {Text, Quoted, Flat};
    for (const auto& Form : Forms) {
        ASSERT_TRUE(IsProjectObjectText(Form)) << Form;
        std::string T = Form;
        // Repair comes before reading, as the reader is given the stored breaks and not "##". The
        // result is ignored because only the flattened form needs the change.
        RepairFlattenedLineBreaks(T);
        TProjectObjects Read = ReadProjectObjects(T);
        // Two, not four: the projects one and two come back inside their folder, and only the
        // folder and the lone project stand at the top. The checks that follow index and cast, so
        // a wrong count has to end the test here.
        ASSERT_EQ(Read.Objects.size(), 2u) << Form;
        ASSERT_EQ(Read.Objects[0]->Kind, nkFolder);
        auto& RF = static_cast<TDContainer&>(*Read.Objects[0]);
        ASSERT_EQ(RF.Children.size(), 2u);
        EXPECT_EQ(static_cast<TDClass&>(*RF.Children[0]).URL, "http://one/\r\nlevel=2");
        EXPECT_EQ(static_cast<TDClass&>(*RF.Children[0]).FT[0].Exts, "htm\r\nhtml\r\nphp\r\nasp\r\nshtml");
        EXPECT_EQ(RF.Children[1]->Caption, "two");
        EXPECT_EQ(static_cast<TDClass&>(*Read.Objects[1]).URL, "http://three/");
    }
}

TEST_F(Paste, TooLongTextIsRefusedWhole) {
    std::string Text = "[Object]\r\nType=102\r\nURL=";
    // The filler alone is as long as the limit, so the 24 characters before it take the text past
    // it.
    Text.append(kMaxProjectTextBytes, 'a');
    TProjectObjects Read = ReadProjectObjects(Text);
    EXPECT_TRUE(Read.Truncated);
    // No shortened object may come back, even though the text begins with a well-formed one.
    EXPECT_TRUE(Read.Objects.empty());
}

TEST_F(Paste, ObjectsLandWhereTheSelectionAndCtrlSay) {
    struct Case {
        const char* Name;
        const char* Selected;  // caption of the selected node, or "" for none
        // False puts a pasted folder at the top level after the existing ones, whatever is
        // selected. True puts it last in the selected folder, or in the folder that holds the
        // selected project.
        bool Nest;
        const char* Shape;     // the tree afterwards
    } Cases[] = {
        // A folder and a project after it: the project goes into the pasted folder.
        {"folder to the top level", "a", false,
         "Sites .a .Sub ..c Other Copy .x .y "},
        {"folder nested into the selected project's folder", "a", true,
         "Sites .a .Sub ..c .Copy ..x ..y Other "},
        {"folder nested into the selected folder", "Sub", true,
         "Sites .a .Sub ..c ..Copy ...x ...y Other "},
        {"nothing selected: the first folder", "", true,
         "Sites .a .Sub ..c .Copy ..x ..y Other "},
    };
    for (const auto& C : Cases) {
        // Each row needs a fresh start, because the paste of the row before has changed the tree.
        ResetEngineGlobals();
        Build();
        auto Copy = Folder("Copy");
        Copy->AddChild(Project("x"));
        auto Y = Project("y");
        const std::string Text = ProjectObjectsText({Copy.get(), Y.get()}, "");
        TProjectObjects Read = ReadProjectObjects(Text);
        TQBClass* Sel = nullptr;
        // The lookup runs before the paste, while captions are still unique. An empty caption
        // matches no node and leaves Sel null, which stands for no selection.
        for (std::size_t I = 0; I < Model->NodeCount(); ++I)
            if (Model->NodeAt(std::int64_t(I))->Caption == C.Selected) Sel = Model->NodeAt(std::int64_t(I));
        TPasteResult R = PasteProjects(*Model, Sel, C.Nest, Read, "Default");
        EXPECT_EQ(Shape(), C.Shape) << C.Name;
        ASSERT_NE(R.FirstProject, nullptr) << C.Name;
        EXPECT_EQ(R.FirstProject->Caption, "y") << C.Name;  // projects inside a pasted folder do not count
        ASSERT_NE(R.ToSelect, nullptr);
        EXPECT_EQ(R.ToSelect->Caption, "y") << C.Name;
        EXPECT_EQ(R.Pasted, 2) << C.Name;
        // The tester watches the model, so it must go before the model does. Build() then makes a
        // new model for the next row.
        Tester.reset();
        Model.reset();
    }
}

TEST_F(Paste, ProjectsIntoAnEmptyTreeGetADefaultFolder) {
    // A model without Build() has no folders, so the pasted project has no place to go until one
    // is made. The new folder takes its caption from the last argument of PasteProjects.
    MakeModel();
    auto P = Project("p");
    TProjectObjects Read = ReadProjectObjects(ProjectObjectsText({P.get()}, ""));
    TPasteResult R = PasteProjects(*Model, nullptr, false, Read, "Default");
    EXPECT_EQ(Shape(), "Default .p ");
    // Node 0 is the new folder and node 1 the project below it.
    EXPECT_EQ(R.FirstProject, Model->NodeAt(1));
}

TEST_F(Paste, AProjectKeepsItsIdOnlyWhileItIsFree) {
    Build();
    auto& A = static_cast<TDClass&>(*RootFolders()[0]->Children[0]);
    // Project a now holds id 5, which makes that id taken for whatever is read later.
    A.IID = 5;
    auto Same = Project("same");
    Same->IID = 5;
    auto Free = Project("free");
    Free->IID = 77;
    TProjectObjects Read = ReadProjectObjects(ProjectObjectsText({Same.get(), Free.get()}, ""));
    ASSERT_EQ(Read.Objects.size(), 2u);
    // No paste happens in this test, so the clash with a is already settled while the text is
    // read. The check asks only for a different id, not for a certain one.
    EXPECT_NE(static_cast<TDClass&>(*Read.Objects[0]).IID, 5);
    EXPECT_EQ(static_cast<TDClass&>(*Read.Objects[1]).IID, 77);
}

TEST_F(Paste, NestingStopsAtTheCap) {
    Build();
    // A chain of 80 folders, a project at the bottom.
    auto Top = Folder("n0");
    TDContainer* Cur = Top.get();
    // AddChild takes ownership and returns the child, so Cur steps down one level each time and
    // Top owns the whole chain.
    for (int I = 1; I < 80; ++I)
        Cur = static_cast<TDContainer*>(Cur->AddChild(Folder("n" + std::to_string(I))));
    Cur->AddChild(Project("deep"));
    TProjectObjects Read = ReadProjectObjects(ProjectObjectsText({Top.get()}, ""));
    // Children[1] of Sites is Sub, at depth 2. Nested there, n0 lands at depth 3 and n79 would
    // land at 82 if nothing stopped it.
    TDContainer* Sub = RootFolders()[0]->Children[1]->Kind == nkFolder
                           ? static_cast<TDContainer*>(RootFolders()[0]->Children[1].get())
                           : nullptr;
    ASSERT_NE(Sub, nullptr);
    PasteProjects(*Model, Sub, true, Read, "Default");
    int Deepest = 0;
    TQBClass* DeepProject = nullptr;
    for (std::size_t I = 0; I < Model->NodeCount(); ++I) {
        TQBClass* O = Model->NodeAt(std::int64_t(I));
        int Depth = 1;
        // Depth counts the node itself and each parent above it, so the cap is measured from the
        // top of the tree and not from the top of the pasted chain.
        for (TDContainer* P = Model->ParentOf(O); P; P = Model->ParentOf(P)) ++Depth;
        // Only folders are measured, since a project may sit one level below the deepest folder.
        if (O->Kind == nkFolder) Deepest = std::max(Deepest, Depth);
        if (O->Caption == "deep") DeepProject = O;
    }
    EXPECT_LE(Deepest, kMaxPastedFolderDepth);
    EXPECT_NE(DeepProject, nullptr) << "the project below the cap is kept";
}

}  // namespace
