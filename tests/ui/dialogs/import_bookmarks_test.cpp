// The bookmark import window over the real project tree: what the tree shows, which selections
// OK accepts, and the projects and folders the import makes from links and bookmark folders.
#include "ui/dialogs/import_bookmarks.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/an_stream_kinds.h"
#include "foundation/message_box.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/templates_list.h"
#include "store/tree_file.h"
#include "support/test_support.h"
#include "tools/bookmarks/browser_fixtures.h"
#include "ui/dialogs/dialog_checks.h"
#include "ui/main/main_form.h"
#include "ui/shell/program_shell.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

using TKind = TBookmarkNode::TKind;

// The braces fill the node's members by position: kind, caption, URL, children. F and S below rely
// on the same order.
TBookmarkNode L(const std::string& Caption, const std::string& Url) { return {TKind::Link, Caption, Url, {}}; }
TBookmarkNode F(const std::string& Caption, std::vector<TBookmarkNode> Children) {
    return {TKind::Folder, Caption, "", std::move(Children)};
}
TBookmarkNode S() { return {TKind::Separator, "-", "", {}}; }

// Bookmarks for the window without reading a browser. The Chrome group has nesting, a separator
// and an empty folder, the Firefox group has both content and an error, and the last group has no
// children at all. The expected texts in several tests spell out this tree, so a change here
// changes them as well.
std::vector<TBookmarkGroup> SampleGroups() {
    TBookmarkGroup Chrome;
    Chrome.Source = TBookmarkSource::Chrome;
    Chrome.Folder = F("Chrome Bookmarks", {F("Bar", {L("A", "http://a.example/"), S(), F("Sub", {L("B", "http://b.example/")}),
                                                     F("Nothing", {})}),
                                           L("Top", "http://top.example/")});
    TBookmarkGroup Firefox;
    Firefox.Source = TBookmarkSource::Firefox;
    Firefox.Folder = F("Mozilla FireFox Bookmarks", {F("default", {L("Caf\xC3\xA9 & co", "http://cafe.example/")})});
    Firefox.Error = "/home/u/.mozilla/firefox/x/places.sqlite: The bookmark database could not be read.";
    TBookmarkGroup Empty;
    Empty.Folder = F("Yandex Browser Bookmarks", {});
    return {Chrome, Firefox, Empty};
}

// A folder's contents as lines: folders in brackets, projects as caption <URL>.
void Dump(const TDContainer& Folder, int Depth, std::string& Out) {
    // Children are written in their stored order, two blanks per level, and a subfolder's contents
    // follow its own line one level deeper. The order matters, because the tests compare the whole
    // text.
    for (const auto& Child : Folder.Children) {
        Out += std::string(static_cast<std::size_t>(Depth) * 2, ' ');
        if (auto* Sub = dynamic_cast<const TDContainer*>(Child.get())) {
            Out += "[" + Sub->Caption + "]\n";
            Dump(*Sub, Depth + 1, Out);
        } else if (auto* P = dynamic_cast<const TDClass*>(Child.get())) {
            Out += P->Caption + " <" + P->URL + ">\n";
        }
    }
}
std::string Dump(const TDContainer& Folder) {
    std::string Out;
    Dump(Folder, 0, Out);
    return Out;
}

// Each test gets a fresh main form with its own project tree and one new folder to import into.
// The engine's state is global, so it is reset both before the form is made and after it is
// destroyed.
class ImportBookmarks : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        ASSERT_TRUE(Form->FormCreate());
        // Message boxes are answered with Yes by this function, so no test stops to wait for a
        // user.
        SetMessageBoxPresenter([](TMessageBoxKind, std::string_view, std::string_view) { return IDYES; });
        // The folder is made at the top level and named after the running test, which lets a test
        // find it again by caption in a saved list.
        Folder = Shell().AddFolder(nullptr, ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        SetMessageBoxPresenter({});
        // The form goes before the globals are reset, the reverse of the order in SetUp.
        Form.reset();
        ResetEngineGlobals();
    }
    TProgramShell& Shell() { return Form->Shell(); }

    // The index of the node at this path of captions.
    static QModelIndex At(QTreeView& Tree, const std::vector<std::string>& Path) {
        // An invalid index stands for the model's root, so the walk starts at the top level and
        // goes down one level per caption. A caption that is not found gives an invalid index, and
        // of equal captions among siblings the last one is taken.
        QModelIndex Index;
        for (const std::string& Caption : Path) {
            const auto* Model = Tree.model();
            QModelIndex Found;
            for (int R = 0; R < Model->rowCount(Index); ++R)
                if (Model->index(R, 0, Index).data().toString().toStdString() == Caption) Found = Model->index(R, 0, Index);
            if (!Found.isValid()) return {};
            Index = Found;
        }
        return Index;
    }
    // Adds the node to what is already selected instead of replacing it, so repeated calls build
    // up a selection in call order. A failed ASSERT leaves only this helper; the calling test runs
    // on.
    static void Select(QTreeView& Tree, const std::vector<std::string>& Path) {
        const QModelIndex I = At(Tree, Path);
        ASSERT_TRUE(I.isValid()) << Path.back();
        Tree.selectionModel()->select(I, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    std::unique_ptr<TMainForm> Form;
    TDContainer* Folder = nullptr;
};

TEST_F(ImportBookmarks, TreeShowsGroupsFoldersAndLinksWithTheErrors) {
    // The groups are handed over ready made, so the tree is filled without waiting for a read.
    TdlgMultipleImport D(Shell(), {}, SampleGroups());
    auto& Tree = *D.findChild<QTreeView*>("trLinks");
    auto* Model = Tree.model();
    // Groups with nothing in them are not shown; separators are not nodes.
    ASSERT_EQ(Model->rowCount(), 2);
    EXPECT_EQ(Model->index(0, 0).data().toString(), "Chrome Bookmarks");
    EXPECT_EQ(Model->index(1, 0).data().toString(), "Mozilla FireFox Bookmarks");
    const QModelIndex Bar = At(Tree, {"Chrome Bookmarks", "Bar"});
    // Bar holds four nodes, but the separator gets no row: A, Sub and Nothing remain, which puts
    // Sub in row 1.
    ASSERT_EQ(Model->rowCount(Bar), 3);
    EXPECT_EQ(Model->index(1, 0, Bar).data().toString(), "Sub");
    // UTF-8 captions show as the characters they are, "&" as itself.
    const QModelIndex Cafe = At(Tree, {"Mozilla FireFox Bookmarks", "default", "Caf\xC3\xA9 & co"});
    ASSERT_TRUE(Cafe.isValid());
    EXPECT_EQ(Cafe.data(Qt::ToolTipRole).toString(), "http://cafe.example/");
    auto* Status = D.findChild<QLabel*>("lblStatus");
    // As plain text, a path or an error message is shown literally, even if it contains characters
    // that look like markup.
    EXPECT_EQ(Status->textFormat(), Qt::PlainText);
    EXPECT_TRUE(Status->text().contains("places.sqlite: The bookmark database could not be read.")) << Status->text().toStdString();

    // OK only while something is selected; only siblings of the first selected node stay selected.
    auto* Ok = D.findChild<QPushButton*>("btnOK");
    EXPECT_FALSE(Ok->isEnabled());
    // Sub is selected first, so its parent Bar sets the rule. Top has another parent and is
    // dropped again, while A is a sibling and stays. The result is Sub, then A: the order of
    // selection, although A stands above Sub in the tree.
    Select(Tree, {"Chrome Bookmarks", "Bar", "Sub"});
    EXPECT_TRUE(Ok->isEnabled());
    Select(Tree, {"Chrome Bookmarks", "Top"});
    Select(Tree, {"Chrome Bookmarks", "Bar", "A"});
    ASSERT_EQ(D.SelectedNodes().size(), 2u);
    EXPECT_EQ(D.SelectedNodes()[0]->Caption, "Sub");
    EXPECT_EQ(D.SelectedNodes()[1]->Caption, "A");
    Tree.selectionModel()->clearSelection();
    EXPECT_FALSE(Ok->isEnabled());

    // The vector type is written out so that the constructor taking groups is chosen, not the one
    // taking TBookmarkPlaces.
    TdlgMultipleImport None(Shell(), {}, std::vector<TBookmarkGroup>{});
    EXPECT_EQ(None.findChild<QLabel*>("lblStatus")->text(), "No bookmarks of another browser were found.");
}

TEST_F(ImportBookmarks, SelectedLinksAndFoldersBecomeProjectsAndFolders) {
    struct TCase {
        const char* Name;
        std::vector<std::vector<std::string>> Selection;  // in selection order
        std::string Expected;                              // the target folder afterwards
    };
    const std::vector<TCase> Cases = {
        {"one link", {{"Chrome Bookmarks", "Top"}}, "Top <http://top.example/>\n"},
        {"a folder with a link, a subfolder and an empty folder",
         {{"Chrome Bookmarks", "Bar"}},
         "[Bar]\n  A <http://a.example/>\n  [Sub]\n    B <http://b.example/>\n  [Nothing]\n"},
        {"selection order is kept",
         {{"Chrome Bookmarks", "Bar", "Sub"}, {"Chrome Bookmarks", "Bar", "A"}},
         "[Sub]\n  B <http://b.example/>\nA <http://a.example/>\n"},
        {"a whole group", {{"Mozilla FireFox Bookmarks"}},
         "[Mozilla FireFox Bookmarks]\n  [default]\n    Caf\xC3\xA9 & co <http://cafe.example/>\n"},
    };
    for (const auto& C : Cases) {
        // Each case imports into a folder of its own, so the text compared holds nothing from the
        // cases before it. Selecting that folder is what makes it the target.
        TDContainer* Target = Shell().AddFolder(Folder, C.Name);
        Shell().SelectObject(Target);
        TdlgMultipleImport D(Shell(), {}, SampleGroups());
        auto& Tree = *D.findChild<QTreeView*>("trLinks");
        // The paths are selected one by one in the listed order, which the "selection order is
        // kept" case depends on.
        for (const auto& Path : C.Selection) Select(Tree, Path);
        D.findChild<QPushButton*>("btnOK")->click();
        EXPECT_EQ(D.result(), QDialog::Accepted) << C.Name;
        EXPECT_EQ(Dump(*Target), C.Expected) << C.Name;
    }
}

TEST_F(ImportBookmarks, TargetTemplateDoublesAndDepth) {
    // A selected project: the import goes into its folder.
    TDClass* Existing = Shell().NewProject(Folder, nullptr, "http://existing.example/", "existing");
    Shell().SelectObject(Existing);
    // Groups has to outlive the import calls below, since Bar and the pointers passed on refer to
    // nodes inside it.
    const auto Groups = SampleGroups();
    const TBookmarkNode& Bar = Groups[0].Folder.Children[0];
    EXPECT_EQ(BookmarkImportTarget(Shell()), Folder);

    // A folder and one of its own links: the link is made twice, once in each place.
    const auto R = ImportBookmarkNodes(Shell(), *Folder, {&Bar, &Bar.Children[0]}, nullptr);
    // Three projects are A and B from inside Bar, plus A again for itself; the three folders are
    // Bar, Sub and Nothing.
    EXPECT_EQ(R.Projects, 3);
    EXPECT_EQ(R.Folders, 3);
    EXPECT_EQ(Dump(*Folder),
              "existing <http://existing.example/>\n[Bar]\n  A <http://a.example/>\n  [Sub]\n    B <http://b.example/>\n"
              "  [Nothing]\nA <http://a.example/>\n");

    // The template chosen in the list gives its settings; its caption and URL do not stay.
    TDClass Template;
    Template.SetDefaults();
    // The level is the mark by which the made project shows that its settings came from this
    // template.
    Template.Lev = 7;
    Template.Caption = "template";
    Template.SetUrl("http://template.example/");
    // The members are the names for the list, the index chosen at the start and a function that
    // returns the template for an index. It hands out a pointer to the local Template, which
    // therefore has to live as long as the dialog uses it.
    TImportTemplates Templates{{"Plain", "Deep"}, 1, [&](int I) { return I == 1 ? &Template : nullptr; }};
    TDContainer* WithTemplate = Shell().AddFolder(Folder, "with template");
    Shell().SelectObject(WithTemplate);
    {
        TdlgMultipleImport D(Shell(), Templates, SampleGroups());
        auto* Combo = D.findChild<QComboBox*>("cbTemplate");
        ASSERT_EQ(Combo->count(), 2);
        EXPECT_EQ(Combo->currentIndex(), 1);
        Select(*D.findChild<QTreeView*>("trLinks"), {"Chrome Bookmarks", "Top"});
        D.Import();
    }
    ASSERT_EQ(WithTemplate->Children.size(), 1u);
    auto* Made = dynamic_cast<TDClass*>(WithTemplate->Children[0].get());
    ASSERT_NE(Made, nullptr);
    EXPECT_EQ(Made->Lev, 7);
    EXPECT_EQ(Made->Caption, "Top");
    EXPECT_EQ(Made->URL, "http://top.example/");

    // A bookmark chain deeper than the project list keeps: cut, the deepest folders empty.
    TBookmarkNode Deep = L("leaf", "http://leaf.example/");
    // Each round wraps the chain so far in one more folder, so d0 directly holds the link and d49
    // is the outermost of 50 levels.
    for (int I = 0; I < 50; ++I) Deep = F("d" + std::to_string(I), {Deep});
    TDContainer* DeepTarget = Shell().AddFolder(Folder, "deep");
    const auto Cut = ImportBookmarkNodes(Shell(), *DeepTarget, {&Deep}, nullptr);
    EXPECT_TRUE(Cut.DepthCut);
    // One folder is made per level until the limit is reached. The link lies below the cut, so no
    // project is made and it is counted as left out.
    EXPECT_EQ(Cut.Folders, kMaxImportFolderDepth);
    EXPECT_EQ(Cut.Projects, 0);
    EXPECT_EQ(Cut.LinksLeftOut, 1);

    // Through the window, what was left out is said in an error box before it closes.
    TBookmarkGroup DeepGroup;
    // The second link sits directly in the group, next to the chain, and shows that cutting one
    // branch does not stop the rest: one project is made and one link is left out.
    DeepGroup.Folder = F("Deep Bookmarks", {Deep, L("shallow", "http://shallow.example/")});
    std::vector<TMessageBoxKind> Boxes;
    // Replaces the presenter from SetUp to record which kinds of box appear; exactly one error box
    // is expected, and the window still closes as accepted.
    SetMessageBoxPresenter([&](TMessageBoxKind Kind, std::string_view, std::string_view) {
        Boxes.push_back(Kind);
        return IDOK;
    });
    TDContainer* DeepWindowTarget = Shell().AddFolder(Folder, "deep through the window");
    Shell().SelectObject(DeepWindowTarget);
    TdlgMultipleImport D(Shell(), {}, std::vector<TBookmarkGroup>{DeepGroup});
    Select(*D.findChild<QTreeView*>("trLinks"), {"Deep Bookmarks"});
    D.Import();
    EXPECT_EQ(D.result(), QDialog::Accepted);
    EXPECT_EQ(Boxes, std::vector<TMessageBoxKind>{TMessageBoxKind::Error});
    EXPECT_EQ(D.Result().Projects, 1);
    EXPECT_EQ(D.Result().LinksLeftOut, 1);
}

TEST_F(ImportBookmarks, TheProgramsTemplatesAreOfferedWithTheDefaultChosen) {
    const TTemplatesList& List = ProjectTemplates();
    ASSERT_GT(List.GetCount(), 1) << "the built-ins are loaded with the tree";
    const TDClass* Default = List.GetDefaultTemplate();
    ASSERT_NE(Default, nullptr);
    // A template whose level differs from the default's shows which one a project came from.
    int Other = -1;
    // The loop ends at the first template whose level differs. If all levels were equal, Other
    // would stay -1 and the ASSERT below would stop the test, as the cases could not be told
    // apart.
    for (int I = 0; I < List.GetCount() && Other < 0; ++I)
        if (List.GetTemplate(I)->Lev != Default->Lev) Other = I;
    ASSERT_GE(Other, 0);
    struct TCase {
        const char* Name;
        int Choose;  // index in the list; -1: none chosen
        int Lev;
    };
    const TCase Cases[] = {{"the default as offered", List.DefaultTemplateIndex, Default->Lev},
                           {"another template", Other, List.GetTemplate(Other)->Lev},
                           {"none chosen: the default", -1, Default->Lev}};
    for (const auto& C : Cases) {
        TDContainer* Target = Shell().AddFolder(Folder, C.Name);
        Shell().SelectObject(Target);
        TdlgMultipleImport D(Shell(), ProgramImportTemplates(), SampleGroups());
        auto* Combo = D.findChild<QComboBox*>("cbTemplate");
        ASSERT_EQ(Combo->count(), List.GetCount());
        EXPECT_EQ(Combo->currentIndex(), List.DefaultTemplateIndex);
        // An index of -1 leaves the combo box with nothing chosen, and the import then falls back
        // to the default template.
        Combo->setCurrentIndex(C.Choose);
        Select(*D.findChild<QTreeView*>("trLinks"), {"Chrome Bookmarks", "Top"});
        D.Import();
        ASSERT_EQ(Target->Children.size(), 1u) << C.Name;
        auto* Made = dynamic_cast<TDClass*>(Target->Children[0].get());
        ASSERT_NE(Made, nullptr);
        EXPECT_EQ(Made->Lev, C.Lev) << C.Name;
        EXPECT_EQ(Made->Caption, "Top") << C.Name;
        EXPECT_EQ(Made->URL, "http://top.example/") << C.Name;
    }
}

TEST_F(ImportBookmarks, ReadsTheBrowsersOnAWorkerAndOkWorksFromTheKeyboard) {
    twtest::TempDir Home;
    const fs::path Chromium = Home.path() / ".config/chromium/Default";
    fs::create_directories(Chromium);
    // The adjacent raw strings join into one JSON text: a bookmarks bar with a single link.
    twtest::WriteFileBytes(Chromium / "Bookmarks",
                           R"({"roots":{"bookmark_bar":{"name":"Bookmarks bar","type":"folder","children":[)"
                           R"({"type":"url","name":"Kbd","url":"http://kbd.example/"}]}}})");
    Shell().SelectObject(Folder);
    // Both places point into the temporary directory, so the result does not depend on browsers
    // installed on the machine running the test.
    TdlgMultipleImport D(Shell(), {}, TBookmarkPlaces{Home.str(), (Home.path() / ".config").string()});
    // Until the worker's result arrives, the window says it is reading.
    twtest::CheckTable(D, kImportBookmarksControls);
    D.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&D));
    // The worker's result reaches the window through the event loop, so the test has to pump
    // events while it waits, for up to 60 seconds.
    ASSERT_TRUE(twtest::PumpUntil([&] { return D.Loaded(); }, 60000));
    auto& Tree = *D.findChild<QTreeView*>("trLinks");
    EXPECT_FALSE(D.findChild<QLabel*>("lblStatus")->isVisible());
    // Alt+B to the list (its label's letter), down to the group, open it, down through the bar
    // folder to the link, Enter for OK.
    D.findChild<QComboBox*>("cbTemplate")->setFocus();
    QTest::keyClick(&D, Qt::Key_B, Qt::AltModifier);
    ASSERT_TRUE(Tree.hasFocus());
    QTest::keyClick(&Tree, Qt::Key_Down);
    // The tree has to be open before the next two key presses, which go from the group to the bar
    // folder and from there to the link; in a closed tree those rows cannot be reached.
    Tree.expandAll();
    QTest::keyClick(&Tree, Qt::Key_Down);
    QTest::keyClick(&Tree, Qt::Key_Down);
    ASSERT_EQ(D.SelectedNodes().size(), 1u);
    EXPECT_EQ(D.SelectedNodes()[0]->Caption, "Kbd");
    // Enter is sent to the dialog, not to a button, so it tests that OK is the default button.
    QTest::keyClick(&D, Qt::Key_Return);
    EXPECT_EQ(D.result(), QDialog::Accepted);
    EXPECT_EQ(Dump(*Folder), "Kbd <http://kbd.example/>\n");
}

TEST_F(ImportBookmarks, TheBrowsersOwnStoresBecomeTheSameTreeInTheProjectList) {
    twtest::TempDir Dir;
    const twtest::TBrowserBookmarkFixtures Made = twtest::MakeBrowserBookmarkFixtures(Dir.path());
    ASSERT_EQ(Made.Failure, "");
    // What the browsers hold, as the folders and projects a whole group becomes.
    std::vector<TBookmarkNode> Groups;
    for (const auto& G : Made.Expected) Groups.push_back(G.Folder);
    // The expected text is derived from what the fixtures say they wrote, in the same layout as
    // Dump, so the two can be compared directly.
    const std::string Expected = twtest::DumpBookmarkNodes(Groups);

    Shell().SelectObject(Folder);
    TdlgMultipleImport D(Shell(), ProgramImportTemplates(),
                         TBookmarkPlaces{Made.Home.string(), (Made.Home / ".config").string()});
    ASSERT_TRUE(twtest::PumpUntil([&] { return D.Loaded(); }, 60000));
    EXPECT_FALSE(D.findChild<QLabel*>("lblStatus")->isVisible()) << D.findChild<QLabel*>("lblStatus")->text().toStdString();
    auto& Tree = *D.findChild<QTreeView*>("trLinks");
    // The groups are all top-level nodes and so siblings, which is why they can be selected
    // together.
    for (const auto& G : Made.Expected) Select(Tree, {G.Folder.Caption});
    D.findChild<QPushButton*>("btnOK")->click();
    EXPECT_EQ(D.result(), QDialog::Accepted);
    EXPECT_EQ(Dump(*Folder), Expected);

    // The list file as written holds the same tree.
    std::string Error;
    ASSERT_TRUE(Shell().SaveDataFiles(Error)) << Error;
    TNewStream Stream((fs::path(Shell().DataFolder()) / "quelby.dat").string(), smRead);
    // The stream is given the engine's object types before the tree is read, because the folders
    // and projects are created from them by type.
    Stream.Types = EngineStreamObjectTypes();
    TRootFolders Read;
    ReadProjectTree(Stream, Read, "Default");
    // Points into Read, which owns the folders, so it is valid only while Read exists. It stays
    // null if no root has the folder's caption, and the ASSERT then stops the test before it is
    // used.
    const TDContainer* Saved = nullptr;
    for (const auto& Root : Read)
        if (Root->Caption == Folder->Caption) Saved = Root.get();
    ASSERT_NE(Saved, nullptr);
    EXPECT_EQ(Dump(*Saved), Expected);
}

}  // namespace
