// The program shell without its engine: template files into the tree, posted messages that own
// their payloads, and the progress gauge's rule.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "platform/paths.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/file_util.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/shell_messages.h"

using namespace tw;

namespace {

// Keeps what the shell hands to its view. Only the kind of a message is copied, so the view holds
// no pointer into a message after HandleMessage returns.
struct RecordingView : TShellView {
    std::vector<std::string> Reports;
    std::vector<TMainMessage> Messages;
    void Report(const std::string& Text) override { Reports.push_back(Text); }
    void HandleMessage(TShellMessage& M) override { Messages.push_back(M.message); }
};

// Builds template text the way the program saves an object, so AddTemplateText reads the real
// format and not a hand-written imitation.
std::string ObjectText(TClass& Obj) {
    TStringList Lines;
    SaveObjectToStrings(Obj, Lines);
    return Lines.Text();
}

// The folders and the next id live in engine globals shared by the whole process, so they are
// reset before and after each test. A shell is a local of the test body and is destroyed before
// TearDown resets the globals, and View, a fixture member, outlives it.
class Shell : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override { ResetEngineGlobals(); }
    RecordingView View;
};

TEST_F(Shell, TemplateFilesAddProjectsAndFolders) {
    TProgramShell S(View);
    TDClass P;
    P.Caption = "From a template";
    P.IID = 7;
    // Option lines follow the address after a line break. The checks further down expect each of
    // them to come back with a # in front and the project to be marked by OptionsUntrusted.
    P.URL = "http://t.example/\r\nrunbefore=/bin/false\r\ndllfilter=/tmp/x.so";
    const std::string Text = ObjectText(P);
    struct Row {
        const char* Name;
        std::string Text;
        int Added;
        // Part of the expected error text. An empty string is found in any text, so the rows that
        // succeed make no claim about the error.
        const char* Why;
    } Rows[] = {
        {"object text", Text, 1, ""},
        {"Base64 of it", Base64Encode(Text), 1, ""},
        {"Base64 with line breaks around", "\r\n" + Base64Encode(Text) + "\r\n", 1, ""},
        {"bad Base64", "@@@not base64@@@", 0, "neither project text nor Base64"},
        {"Base64 of something else", Base64Encode("hello"), 0, "neither project text nor Base64"},
        {"no objects", "[Object]\r\nType=65535\r\n", 0, "no project and no folder"},
    };
    // One shell takes all the rows, so the results pile up: three rows add one project each, which
    // gives the three children counted below.
    for (const Row& R : Rows) {
        std::string Error;
        EXPECT_EQ(S.AddTemplateText(R.Text, Error), R.Added) << R.Name;
        EXPECT_NE(Error.find(R.Why), std::string::npos) << R.Name << ": " << Error;
    }
    // The tree was empty: the folder "Default" was made for the first project.
    ASSERT_EQ(RootFolders().size(), 1u);
    TDContainer* Default = RootFolders()[0].get();
    EXPECT_EQ(Default->Caption, "Default");
    ASSERT_EQ(Default->ChildCount(), 3);
    auto* Added = dynamic_cast<TDClass*>(Default->Children[0].get());
    ASSERT_NE(Added, nullptr);
    EXPECT_EQ(Added->Caption, "From a template");
    EXPECT_NE(Added->URL.find("#runbefore=/bin/false"), std::string::npos);
    EXPECT_NE(Added->URL.find("#dllfilter=/tmp/x.so"), std::string::npos);
    EXPECT_TRUE(Added->OptionsUntrusted.load());
    // Every copy got an id of its own.
    auto* Second = dynamic_cast<TDClass*>(Default->Children[1].get());
    // Both copies came from a text saved with id 7. Ids must differ because a project's files are
    // named after them, as with UrlMapFileName.
    EXPECT_NE(Added->IID, Second->IID);
    EXPECT_TRUE(S.Tree().IndexOf(Second).isValid());
    // A folder becomes a top-level folder.
    TDContainer F;
    F.Caption = "Templates";
    std::string Error;
    EXPECT_EQ(S.AddTemplateText(ObjectText(F), Error), 1);
    EXPECT_EQ(RootFolders().back()->Caption, "Templates");
}

TEST_F(Shell, NewFoldersAndProjectsGoWhereTheSelectionSays) {
    TProgramShell S(View);
    // An empty tree: a project gets the folder "Default" first.
    TDClass* First = S.NewProject(nullptr, nullptr, "http://a.example/", "");
    ASSERT_NE(First, nullptr);
    ASSERT_EQ(RootFolders().size(), 1u);
    TDContainer* Default = RootFolders()[0].get();
    EXPECT_EQ(Default->Caption, "Default");
    EXPECT_EQ(First->ParentFolder, Default);
    // Creating an object also selects it, so each creation changes where the next project goes
    // unless a folder is named.
    EXPECT_EQ(S.SelectedObject(), First);

    // A null parent makes a top-level folder, and an empty caption is replaced by "New Folder".
    TDContainer* Top = S.AddFolder(nullptr, "");
    ASSERT_NE(Top, nullptr);
    EXPECT_EQ(Top->Caption, "New Folder");
    EXPECT_EQ(RootFolders().back().get(), Top);
    TDContainer* Nested = S.AddFolder(Top, "Inner");
    ASSERT_NE(Nested, nullptr);
    EXPECT_EQ(S.Tree().ParentOf(Nested), Top);
    EXPECT_EQ(S.SelectedObject(), Nested);

    struct Row {
        const char* Name;
        TQBClass* Select;
        TDContainer* Folder;    // named by the caller
        TDContainer* Expected;  // where the project lands
    } Rows[] = {
        {"the named folder wins over the selection", Nested, Default, Default},
        {"the selected folder", Nested, nullptr, Nested},
        {"the selected project's folder", First, nullptr, Default},
        {"a selected top-level folder", Top, nullptr, Top},
    };
    for (const Row& R : Rows) {
        // The previous row left its own new project selected, so every row has to set its
        // selection again.
        S.SelectObject(R.Select);
        TDClass* P = S.NewProject(R.Folder, nullptr, "http://b.example/", R.Name);
        ASSERT_NE(P, nullptr) << R.Name;
        EXPECT_EQ(P->ParentFolder, R.Expected) << R.Name;
        EXPECT_EQ(R.Expected->Children.back().get(), P) << R.Name;
        EXPECT_TRUE(S.Tree().IndexOf(P).isValid()) << R.Name;
        EXPECT_EQ(S.SelectedObject(), P) << R.Name;
    }
}

TEST_F(Shell, NewProjectsTakeTheirTemplateAndAFreshId) {
    TProgramShell S(View);
    TDContainer* Folder = S.AddFolder(nullptr, "Sites");
    // A deleted project left its URL map under the id the next project takes.
    TDClass Gone;
    // Reads the next id without using it up, after the folder is made, so the first project
    // created below receives the same one.
    Gone.IID = Engine().NextIID;
    // The data folder may not exist yet, and writing the stale map needs it.
    ForceDirectoriesFull(DefaultDataFolder());
    ASSERT_TRUE(SaveStrToFile(Gone.UrlMapFileName(), "stale"));

    TDClass Template;
    Template.SetDefaults();
    Template.Caption = "Template caption";
    Template.SetUrl("http://template.example/");
    Template.Lev = 7;
    // Belongs to a suspended run of the template, so it must not pass to new projects. The loop
    // checks that it is empty in each of them.
    Template.SuspendFile = "suspended.qbq";
    TDClass Fresh;
    Fresh.SetDefaults();
    // The rows tell a copied Lev from a default one by its value. If the default were 7 too, they
    // would pass without proving anything.
    ASSERT_NE(Fresh.Lev, Template.Lev);
    struct Row {
        const char* Name;
        const TDClass* Template;
        const char* Url;
        const char* Caption;
        const char* WantUrl;
        const char* WantCaption;
        int WantLev;
    } Rows[] = {
        {"from the template", &Template, "", "", "http://template.example/", "Template caption", 7},
        {"caption and URL given", &Template, "http://given.example/", "Given", "http://given.example/", "Given", 7},
        {"no template: a new project's defaults", nullptr, "http://plain.example/", "Plain",
         "http://plain.example/", "Plain", Fresh.Lev},
    };
    std::vector<std::int32_t> Ids;
    for (const Row& R : Rows) {
        TDClass* P = S.NewProject(Folder, R.Template, R.Url, R.Caption);
        ASSERT_NE(P, nullptr) << R.Name;
        EXPECT_EQ(P->URL, R.WantUrl) << R.Name;
        EXPECT_EQ(P->Caption, R.WantCaption) << R.Name;
        EXPECT_EQ(P->Lev, R.WantLev) << R.Name;
        EXPECT_TRUE(P->SuspendFile.empty()) << R.Name;
        EXPECT_GT(P->IID, 0) << R.Name;
        for (std::int32_t Id : Ids) EXPECT_NE(P->IID, Id) << R.Name;
        Ids.push_back(P->IID);
    }
    // Shows that the first project really took the id of the stale map. Without this, the missing
    // file below could belong to an id nobody used.
    EXPECT_EQ(Ids.front(), Gone.IID);
    EXPECT_FALSE(FileExistsNotDir(Gone.UrlMapFileName())) << "the new project would inherit a stale map";

    // A pasted project keeps its id, and the selection stays.
    auto Pasted = std::make_unique<TDClass>();
    Pasted->IID = 4242;
    S.SelectObject(Folder);
    // The last argument marks a paste: the id 4242 is kept and the selection stays on the folder.
    // Ownership moves to the folder, so Kept is only a borrowed pointer.
    TDClass* Kept = S.AddProjectToFolder(std::move(Pasted), *Folder, true);
    ASSERT_NE(Kept, nullptr);
    EXPECT_EQ(Kept->IID, 4242);
    EXPECT_EQ(S.SelectedObject(), Folder);
}

// For a project the root is PrevDD if set, else its download folder. For a folder it is its own
// Dir if set, else the program's PathPrefix, which also serves when nothing is selected.
TEST_F(Shell, TheSelectionsDownloadRoot) {
    TProgramShell S(View);
    TDContainer* Plain = S.AddFolder(nullptr, "Plain");
    TDContainer* Shared = S.AddFolder(nullptr, "Shared");
    Shared->Dir = "\\\\server\\share\\";
    TDClass* Ran = S.NewProject(Plain, nullptr, "http://ran.example/", "Ran");
    Ran->PrevDD = "\\\\server\\previous run\\";
    TDClass* Never = S.NewProject(Plain, nullptr, "http://never.example/", "Never");
    struct Row {
        const char* Name;
        TQBClass* Select;
        std::string Want;
    } Rows[] = {
        {"nothing selected: the program's download root", nullptr, CurrentOptions()->PathPrefix},
        {"a folder without its own root", Plain, CurrentOptions()->PathPrefix},
        {"a folder with its own root", Shared, Shared->Dir},
        {"a project's previous run", Ran, Ran->PrevDD},
        {"a project that never ran: its download folder", Never, Never->GetDownloadDir()},
    };
    for (const Row& R : Rows) {
        // Creating the objects above moved the selection, so each row sets its own, and null
        // clears it.
        S.SelectObject(R.Select);
        EXPECT_EQ(S.SelectedBaseDir(), R.Want) << R.Name;
    }
}

TEST_F(Shell, PostedMessagesOwnTheirPayloads) {
    {
        // The inner scope ends the shell's life before the last post, which must then find no
        // receiver.
        TProgramShell S(View);
        // Values that GaugeActionOf would ignore or treat as a request to hide reach the view as
        // well. Delivery does not filter, so all three count towards the four messages.
        for (int Gauge : {40, -5, -1973}) {
            auto M = std::make_unique<TShellMessage>(TMainMessage::ProgressGauge);
            M->Param = Gauge;
            EXPECT_TRUE(PostShellMessage(std::move(M)));
        }
        auto Log = std::make_unique<TShellMessage>(TMainMessage::LogLine);
        Log->Text = std::string(1000, 'x');
        EXPECT_TRUE(PostShellMessage(std::move(Log)));
        twtest::PumpUntil([&] { return View.Messages.size() == 4; });
        EXPECT_EQ(View.Messages.size(), 4u);
        // Still queued when the shell goes: the message goes with its text (no leak, no use).
        auto Late = std::make_unique<TShellMessage>(TMainMessage::LogLine);
        Late->Text = "late";
        // True only means that the message was queued. No event loop runs before the scope ends,
        // so it is never handled and the count stays at four.
        EXPECT_TRUE(PostShellMessage(std::move(Late)));
    }
    // With no shell left the post reports false, and the payload handed over is still owned by a
    // unique_ptr, so it is freed.
    EXPECT_FALSE(PostShellMessage(std::make_unique<TShellMessage>(TMainMessage::LogLine)));
    EXPECT_EQ(View.Messages.size(), 4u);
}

// Folders and projects that script pages and automation callers append to the store get their
// nodes when the posted message is handled: with their subtrees, once, and only while they and
// their folders still live.
TEST_F(Shell, ObjectsAddedOutsideTheTreeGetTheirNodesFromTheMessage) {
    TProgramShell S(View);
    TDContainer* Top = S.AddFolder(nullptr, "Top");
    ASSERT_NE(Top, nullptr);
    TProjectTreeModel& M = S.Tree();

    // A top-level folder with a project and a folder inside, made wholly outside the tree.
    auto Made = std::make_unique<TDContainer>();
    Made->Caption = "Scripted";
    auto* Inside = static_cast<TDClass*>(Made->AddChild(std::make_unique<TDClass>()));
    auto* InsideFolder = static_cast<TDContainer*>(Made->AddChild(std::make_unique<TDContainer>()));
    // The raw pointer has to be taken before the move below, after which Made is null.
    TDContainer* Scripted = Made.get();
    RootFolders().push_back(std::move(Made));
    // A project and a folder appended to a folder of the tree.
    auto* Project = static_cast<TDClass*>(Top->AddChild(std::make_unique<TDClass>()));
    auto* Sub = static_cast<TDContainer*>(Top->AddChild(std::make_unique<TDContainer>()));
    // One that goes before its message is handled, and a project said to be at the top level.
    auto* Gone = static_cast<TDContainer*>(Top->AddChild(std::make_unique<TDContainer>()));
    TDClass Loose;

    // The second argument names the folder the object is in, and null stands for the top level.
    // Posting only queues the message, so the tree does not change yet.
    EXPECT_TRUE(TProgramShell::PostNodeAdded(*Scripted, nullptr));
    EXPECT_TRUE(TProgramShell::PostNodeAdded(*Project, Top));
    EXPECT_TRUE(TProgramShell::PostNodeAdded(*Project, Top));  // twice: one node
    EXPECT_TRUE(TProgramShell::PostNodeAdded(*Sub, Top));
    EXPECT_TRUE(TProgramShell::PostNodeAdded(*Gone, Top));
    EXPECT_TRUE(TProgramShell::PostNodeAdded(Loose, nullptr));
    // ExtractChild hands back ownership and reset destroys the folder while its message is still
    // queued. Handling that message must not touch the dead object.
    Top->ExtractChild(Gone).reset();
    // No node exists before the event loop runs, so the nodes seen later come from the messages
    // and not from the calls.
    EXPECT_FALSE(M.HasNode(Project));
    // Sub is the last object posted that should get a node, but the messages for Gone and Loose
    // come after it. The further 100 ms of pumping lets those be handled, so a wrongly added node
    // would show in the checks.
    twtest::PumpUntil([&] { return M.HasNode(Sub); });
    twtest::PumpFor(100);

    // The casts give the list one element type, which the range loop needs to deduce it from
    // pointers of different classes.
    for (const TQBClass* O : {static_cast<const TQBClass*>(Scripted), static_cast<const TQBClass*>(Inside),
                              static_cast<const TQBClass*>(InsideFolder), static_cast<const TQBClass*>(Project),
                              static_cast<const TQBClass*>(Sub)})
        EXPECT_TRUE(M.HasNode(O) && M.IndexOf(O).isValid()) << O->Caption;
    EXPECT_EQ(M.ParentOf(Project), Top);
    EXPECT_EQ(M.ParentOf(InsideFolder), Scripted);
    // The two rows are Project, posted twice but added once, and Sub. Gone left no row behind.
    EXPECT_EQ(M.rowCount(M.IndexOf(Top)), 2);
    EXPECT_EQ(M.rowCount(M.IndexOf(Scripted)), 2);
    EXPECT_EQ(M.rowCount(QModelIndex()), int(RootFolders().size()));
    EXPECT_FALSE(M.HasNode(&Loose));
}

// Zero and above sets the gauge, even beyond 100. Negative values leave it alone, except -1973,
// which hides it.
TEST(Gauge, Rule) {
    struct Row {
        std::int64_t Param;
        TGaugeAction Action;
    } Rows[] = {{0, TGaugeAction::Set}, {100, TGaugeAction::Set}, {150, TGaugeAction::Set},
                {-5, TGaugeAction::Nothing}, {-1, TGaugeAction::Nothing}, {-1973, TGaugeAction::Hide}};
    for (const Row& R : Rows) EXPECT_EQ(GaugeActionOf(R.Param), R.Action) << R.Param;
}

}  // namespace
