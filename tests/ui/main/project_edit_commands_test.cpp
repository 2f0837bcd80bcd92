// The Projects page's clipboard and drops in the window: Copy puts the selected node's object
// text on the clipboard, Paste takes object text (its running lines turned off), flattened text
// (repaired on the clipboard too) and URL text, Ctrl+V reaches Paste from the keyboard, and
// drops of each format onto the tree make or extend projects; the tree's own drags move nodes and,
// when asked, their files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>
#include <sys/stat.h>
#include <unistd.h>

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <filesystem>
#include <QScrollBar>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "engine/download_manager.h"
#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/main/main_form.h"
#include "ui/dialogs/add_page_dialog.h"
#include "ui/main/project_edit_commands.h"
#include "ui/main/project_tool_hosts.h"
#include "net/support/servers.h"
#include "support/test_support.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/project_tree_model.h"

using namespace tw;

namespace {

std::string Clip() { return QGuiApplication::clipboard()->text().toStdString(); }
void SetClip(const std::string& S) { QGuiApplication::clipboard()->setText(QString::fromStdString(S)); }

TDContainer& DefaultFolder() { return *RootFolders().front(); }
TDClass& ProjectAt(int I) { return static_cast<TDClass&>(*DefaultFolder().Children[std::size_t(I)]); }

class EditCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        ASSERT_TRUE(Form->FormCreate());
        Edit = Form->EditCommands();
        ASSERT_NE(Edit, nullptr);
        Form->Shell().SelectObject(&DefaultFolder());
        // The tree read at the start may hold what earlier tests saved.
        Base = DefaultFolder().ChildCount();
    }
    // The I-th project added by this test, and how many were added.
    TDClass& Added(int I) { return ProjectAt(Base + I); }
    int AddedCount() { return DefaultFolder().ChildCount() - Base; }
    int Base = 0;
    void TearDown() override {
        Form.reset();
        ResetEngineGlobals();
    }
    std::unique_ptr<TMainForm> Form;
    TProjectEditCommands* Edit = nullptr;
};

TEST_F(EditCommands, PasteTakesEachKindOfText) {
    TDClass P;
    P.Caption = "pasted";
    P.SetUrl("http://p.example/\r\nrunbefore=/bin/sh -c x");
    const std::string Text = ProjectObjectsText({&P}, "ZqVersion=Tarnwell 0.1.0");
    std::string Flat = Text;
    for (std::size_t At; (At = Flat.find("\x02\x01")) != std::string::npos;) Flat.replace(At, 2, "##");
    Flat.insert(Flat.find("Type="), "FTText.Exts=a##b##c##d##e\r\n");

    SetClip(Text);
    ASSERT_TRUE(Edit->Paste(false, false));
    SetClip(Flat);
    ASSERT_TRUE(Edit->Paste(false, false));
    EXPECT_NE(Clip().find("\x02\x01"), std::string::npos) << "the repaired text is put back";
    SetClip("  https://xn--mnchen-3ya.example/page  ");
    ASSERT_TRUE(Edit->Paste(false, false));
    SetClip("http://one.example/\nhttp://two.example/");
    ASSERT_TRUE(Edit->Paste(false, true));

    ASSERT_EQ(AddedCount(), 5);
    EXPECT_EQ(Added(0).URL, "http://p.example/\r\n#runbefore=/bin/sh -c x");
    EXPECT_EQ(Added(1).URL, "http://p.example/\r\n#runbefore=/bin/sh -c x");
    EXPECT_EQ(Added(2).URL, "https://m\xc3\xbcnchen.example/page");
    EXPECT_EQ(Added(3).URL, "http://one.example/");
    EXPECT_EQ(Added(4).URL, "http://two.example/");
    EXPECT_NE(Form->statusBar()->currentMessage().toStdString().find("turned off"), std::string::npos);
}

TEST_F(EditCommands, PasteOfAPageFragmentWithoutTextIsItsDrop) {
    int Edited = 0;
    Edit->EditLinksHolder = [&](TDClass&) { return ++Edited > 0; };
    struct Case {
        const char* Name;
        QByteArray Html;
        const char* Plain;  // null: no plain text beside it
        int Added;
        const char* Url;
        int Links;
    } Cases[] = {
        {"links of a page", "SourceURL:http://frag.example/p.html\r\n<a href=\"x.html\">x</a><a href=\"/y\">y</a>",
         nullptr, 1, "http://frag.example/p.html", 2},
        // Beside plain text the text is what is pasted, as a URL text.
        {"with plain text", "<a href=\"http://frag.example/z\">z</a>", "http://text.example/", 1,
         "http://text.example/", 0},
        {"no page address, no absolute link", "<a href=\"rel.html\">r</a>", nullptr, 0, nullptr, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const int Before = AddedCount();
        auto* Data = new QMimeData;
        Data->setHtml(QString::fromUtf8(C.Html));
        if (C.Plain != nullptr) Data->setText(QString::fromUtf8(C.Plain));
        QGuiApplication::clipboard()->setMimeData(Data);
        EXPECT_EQ(Edit->Paste(false, false), C.Added > 0);
        ASSERT_EQ(AddedCount() - Before, C.Added);
        if (C.Added == 0) continue;
        TDClass& P = Added(Before);
        EXPECT_EQ(P.URL, C.Url);
        EXPECT_EQ(P.RFileIn.Count(), C.Links);
        if (C.Links > 0) EXPECT_EQ(P.Lev, 1);
    }
    EXPECT_EQ(Edited, 1) << "only the fragment's project is shown in its properties first";
}

TEST_F(EditCommands, CopyAndTheKeyboardsPaste) {
    SetClip("http://copy.example/");
    ASSERT_TRUE(Edit->Paste(false, false));
    Form->Shell().SelectObject(&Added(0));
    ASSERT_TRUE(Edit->Copy());
    EXPECT_TRUE(IsProjectObjectText(Clip()));
    EXPECT_NE(Clip().find("ZqVersion="), std::string::npos);
    Form->show();
    QApplication::setActiveWindow(Form.get());
    Form->Tree()->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    QTest::keyClick(Form->Tree(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(AddedCount(), 2);
    EXPECT_EQ(Added(1).URL, "http://copy.example/");
    EXPECT_NE(Added(1).IID, Added(0).IID);
}

TEST_F(EditCommands, DropsOfEachFormat) {
    SetClip("http://target.example/");
    ASSERT_TRUE(Edit->Paste(false, false));
    TDClass& Target = Added(0);
    int Edited = 0;
    Edit->EditLinksHolder = [&](TDClass&) { return ++Edited > 0; };
    struct Case {
        const char* Name;
        const char* Mime;
        QByteArray Data;
        bool OntoProject, Ctrl;
    } Cases[] = {
        {"uri-list", "text/uri-list", "http://dropped.example/a\r\n", false, false},
        {"plain text", "text/plain", "http://plain.example/", false, false},
        {"html fragment", "text/html",
         "SourceURL:http://frag.example/p.html\r\n<title>Frag</title><a href=\"x.html\">x</a><a href=\"/y\">y</a>",
         false, false},
        {"link onto a project with Ctrl", "text/uri-list", "http://extra.example/\r\n", true, true},
        {"the same link again", "text/uri-list", "http://extra.example/\r\n", true, true},
    };
    Form->resize(900, 700);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    for (const auto& C : Cases) {
        auto* Data = new QMimeData;
        Data->setData(C.Mime, C.Data);
        QWidget* View = Form->Tree()->viewport();
        // Below the rows: the folders collapsed, in a window tall enough for the folders saved
        // by earlier tests.
        Form->Tree()->collapseAll();
        QPoint At(5, View->height() - 2);
        if (C.OntoProject) {
            Form->Tree()->expandAll();
            At = Form->Tree()->visualRect(Form->Shell().Tree().IndexOf(&Target)).center();
        }
        const Qt::KeyboardModifiers Mods = C.Ctrl ? Qt::ControlModifier : Qt::NoModifier;
        QDragEnterEvent Enter(At, Qt::CopyAction | Qt::LinkAction, Data, Qt::NoButton, Mods);
        QApplication::sendEvent(View, &Enter);
        EXPECT_TRUE(Enter.isAccepted()) << C.Name;
        QDropEvent Drop(QPointF(At), Qt::CopyAction | Qt::LinkAction, Data, Qt::NoButton, Mods);
        QApplication::sendEvent(View, &Drop);
        delete Data;
    }
    ASSERT_EQ(AddedCount(), 4);
    EXPECT_EQ(Added(1).URL, "http://dropped.example/a");
    EXPECT_EQ(Added(2).URL, "http://plain.example/");
    TDClass& Frag = Added(3);
    EXPECT_EQ(Frag.URL, "http://frag.example/p.html");
    EXPECT_EQ(Frag.Caption, "Frag");
    EXPECT_EQ(Frag.Lev, 1);
    ASSERT_EQ(Frag.RFileIn.Count(), 2);
    EXPECT_EQ(Frag.RFileIn[0], "http://frag.example/x.html");
    EXPECT_EQ(Target.URL, "http://target.example/\r\nSingleURL=http://extra.example/");
    EXPECT_EQ(Edited, 1) << "the fragment's project is shown in its properties first";
}

// Drops onto a project: without Ctrl the drop menu decides (a new project, the link added, the
// link added through the project's substitution rules, or nothing when it is dismissed); a
// fragment's links are added each once; a fragment's project cancelled in its properties goes.
TEST_F(EditCommands, DropsOntoAProjectFollowTheDropMenu) {
    SetClip("http://target.example/");
    ASSERT_TRUE(Edit->Paste(false, false));
    TDClass& Target = Added(0);
    Target.Substs = "*\twww.\tm.";
    const char* Fragment =
        "SourceURL:http://frag.example/p.html\r\n<a href=\"x.html\">x</a><a href=\"http://www.f.example/y\">y</a>";
    using C = TProjectEditCommands::TDropChoice;
    struct Case {
        const char* Name;
        const char* Mime;
        const char* Data;
        bool OntoProject, Ctrl;
        C Choice;
        bool Keep;         // the answer of the fragment project's properties
        int Menus;         // drop menus shown
        int ProjectsMade;  // new projects in the folder
        const char* Lines;  // the lines added to the target's URL text
    } Cases[] = {
        {"menu: add", "text/uri-list", "http://www.a.example/\r\n", true, false, C::Add, true, 1, 0,
         "\r\nSingleURL=http://www.a.example/"},
        {"menu: add through the rules", "text/uri-list", "http://www.b.example/\r\n", true, false,
         C::AddWithSubstitutions, true, 1, 0, "\r\nSingleURL=http://m.b.example/"},
        {"menu: a new project", "text/uri-list", "http://www.c.example/\r\n", true, false, C::Create, true, 1, 1, ""},
        {"menu dismissed", "text/uri-list", "http://www.d.example/\r\n", true, false, C::None, true, 1, 0, ""},
        {"fragment with Ctrl", "text/html", Fragment, true, true, C::None, true, 0, 0,
         "\r\nSingleURL=http://frag.example/x.html\r\nSingleURL=http://www.f.example/y"},
        {"the same fragment through the rules", "text/html", Fragment, true, false, C::AddWithSubstitutions, true, 1,
         0, "\r\nSingleURL=http://m.f.example/y"},
        {"fragment elsewhere, properties cancelled", "text/html", Fragment, false, false, C::None, false, 0, 0, ""},
        {"fragment elsewhere, properties OK", "text/html", Fragment, false, false, C::None, true, 0, 1, ""},
    };
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Name);
        int Menus = 0;
        Edit->ChooseDrop = [&](QPoint) {
            ++Menus;
            return K.Choice;
        };
        Edit->EditLinksHolder = [&](TDClass&) { return K.Keep; };
        const std::string Before = Target.URL;
        const int Count = AddedCount();
        QMimeData Data;
        Data.setData(K.Mime, K.Data);
        Edit->Drop(Data, K.OntoProject ? static_cast<TQBClass*>(&Target) : nullptr, K.Ctrl);
        EXPECT_EQ(Menus, K.Menus);
        EXPECT_EQ(AddedCount() - Count, K.ProjectsMade);
        EXPECT_EQ(Target.URL, Before + K.Lines);
    }
}

}  // namespace

namespace {

// The download manager's settings as they were before a test changed them; the catcher switched
// off and the clipboard emptied again, so that the next test's window catches nothing.
struct ManagerConfigRestored {
    explicit ManagerConfigRestored(TMainForm& Form) : Form(Form) {}
    ~ManagerConfigRestored() {
        SetDownloadManagerConfig(Before);
        Form.Shell().Settings().SetInt(TSetting::MClipboard, 0);
        Form.Shell().Settings().SetInt(TSetting::MUseDefaults, 0);
        SetClip("");
    }
    TMainForm& Form;
    TDownloadManagerConfig Before = *DownloadManagerConfig();
};

TEST_F(EditCommands, TheClipboardCatcherMakesProjectsOnlyWhenSwitchedOn) {
    // No download manager answers on this port: every copied URL is the catcher's own.
    const ManagerConfigRestored Restored(*Form);
    TDownloadManagerConfig C;
    C.Port = twtest::FreeLoopbackPort();
    SetDownloadManagerConfig(C);
    Form->show();
    auto Catch = [&] {
        Edit->CatchClipboard();
        return twtest::RunEventsUntil([&] { return !Edit->ClipboardOfferPending(); }, 10000);
    };
    SetClip("http://caught.example/a.html");
    ASSERT_TRUE(Catch());
    EXPECT_EQ(AddedCount(), 0) << "off by default";
    Form->Shell().Settings().SetInt(TSetting::MClipboard, 1);
    Form->Shell().Settings().SetInt(TSetting::MUseDefaults, 1);
    ASSERT_TRUE(Catch());
    ASSERT_TRUE(Catch());
    ASSERT_EQ(AddedCount(), 1);
    EXPECT_EQ(Added(0).URL, "http://caught.example/a.html");
    SetClip("http://caught.example/setup.zip");  // an extension of the default filter list
    ASSERT_TRUE(Catch());
    EXPECT_EQ(AddedCount(), 1);
}

TEST_F(EditCommands, ACopiedUrlGoesToARunningDownloadManagerFirst) {
    const std::string Aria = twtest::FindProgram("aria2c");
    if (Aria.empty()) FAIL() << "aria2c is missing (package aria2)";
    twtest::TempDir Dir;
    const ManagerConfigRestored Restored(*Form);
    TDownloadManagerConfig C;
    C.Port = twtest::FreeLoopbackPort();
    C.Secret = "catcher-test-secret";
    SetDownloadManagerConfig(C);
    twtest::ChildProcess Manager;
    ASSERT_TRUE(Manager.Start({Aria, "--enable-rpc", "--rpc-listen-port=" + std::to_string(C.Port),
                               "--rpc-secret=" + C.Secret, "--dir=" + Dir.path().string(), "--quiet",
                               "--no-conf", "--max-tries=1"},
                              (Dir.path() / "aria2.log").string()));
    ASSERT_TRUE(twtest::WaitForPort(C.Port));
    Form->show();
    Form->Shell().Settings().SetInt(TSetting::MClipboard, 1);
    Form->Shell().Settings().SetInt(TSetting::MUseDefaults, 1);
    // Nothing listens on the offered URL's port: the manager takes it and fails it on its own.
    const std::string Url = "http://127.0.0.1:" + std::to_string(twtest::FreeLoopbackPort()) + "/offered.html";
    SetClip(Url);
    Edit->CatchClipboard();
    ASSERT_TRUE(twtest::RunEventsUntil([&] { return !Edit->ClipboardOfferPending(); }, 10000));
    EXPECT_EQ(AddedCount(), 0) << "the manager took it";
    std::string Held;
    for (const char* Method : {"aria2.tellActive", "aria2.tellWaiting", "aria2.tellStopped"}) {
        std::string Reply;
        const std::string Params = std::string(Method) == "aria2.tellActive" ? "" : "0,10";
        EXPECT_TRUE(CallDownloadManager(Method, Params, Reply)) << Method;
        Held += Reply;
    }
    EXPECT_NE(Held.find("offered.html"), std::string::npos) << Held;

    // Once the manager is gone the next URL becomes a project as before.
    std::string Reply;
    CallDownloadManager("aria2.forceShutdown", "", Reply);
    Manager.Stop();
    SetClip("http://caught.example/after.html");
    Edit->CatchClipboard();
    ASSERT_TRUE(twtest::RunEventsUntil([&] { return !Edit->ClipboardOfferPending(); }, 10000));
    ASSERT_EQ(AddedCount(), 1);
    EXPECT_EQ(Added(0).URL, "http://caught.example/after.html");
}

}  // namespace

namespace {

void WriteFile(const std::string& Path, const std::string& Text) {
    const std::string Dir = Path.substr(0, Path.rfind('/'));
    for (std::size_t I = 1; I <= Dir.size(); ++I)
        if (I == Dir.size() || Dir[I] == '/') ::mkdir(Dir.substr(0, I).c_str(), 0755);
    std::ofstream(Path, std::ios::binary) << Text;
}

std::string ReadFile(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
}

}  // namespace

// Drags of the tree's own nodes: near the tree's bottom edge the tree scrolls; a project dragged
// onto a folder with another download root is
// moved there and offers to move its files (no: they stay; yes: they move while the progress
// dialog shows, and the map names the new places); a folder onto a project without Ctrl and a
// drag carrying another process's token are not taken.
TEST_F(EditCommands, TreeDragsMoveNodesAndOfferTheFilesMove) {
    char Temp[] = "/tmp/tw_tree_drag_XXXXXX";
    ASSERT_NE(mkdtemp(Temp), nullptr);
    const std::string Base = Temp, Old = Base + "/old", New = Base + "/new";
    TProgramShell& S = Form->Shell();
    TProjectTreeModel& Model = S.Tree();
    auto* From = S.AddFolder(nullptr, "From");
    From->Dir = FromSystemPath(Old) + "\\";
    auto* To = S.AddFolder(nullptr, "To");
    To->Dir = FromSystemPath(New) + "\\";
    TDClass* P = S.NewProject(From, nullptr, "http://dragged.test/", "dragged");
    ASSERT_NE(P, nullptr);
    for (int K = 0; K < 20; ++K) {
        const std::string Rel = "/dragged.test/" + std::to_string(K) + ".html";
        WriteFile(Old + Rel, std::to_string(K));
        P->GetUrlMap()->Add(FromSystemPath(Old + Rel) + "\t1");
    }
    Form->show();
    QTreeView& Tree = *Form->Tree();
    Tree.expandAll();
    QWidget* View = Tree.viewport();
    auto Select = [&](TQBClass* O) {
        Tree.selectionModel()->select(Model.IndexOf(O), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    auto DragOnto = [&](TQBClass* Dragged, TQBClass* Target, Qt::KeyboardModifiers Mods, QMimeData* Data = nullptr) {
        Select(Dragged);
        std::unique_ptr<QMimeData> Own(Data ? Data : Model.mimeData({Model.IndexOf(Dragged)}));
        // Folders and projects that earlier cases left in the program's tree may push the
        // target below the fold: it is scrolled into view before the drop point is taken.
        Tree.scrollTo(Model.IndexOf(Target));
        const QPoint At = Tree.visualRect(Model.IndexOf(Target)).center();
        QDragEnterEvent Enter(At, Qt::MoveAction, Own.get(), Qt::LeftButton, Mods);
        QApplication::sendEvent(View, &Enter);
        if (!Enter.isAccepted()) return false;
        QDropEvent Drop(QPointF(At), Qt::MoveAction, Own.get(), Qt::LeftButton, Mods);
        QApplication::sendEvent(View, &Drop);
        return Drop.isAccepted();
    };
    std::vector<std::string> Asked;
    bool Answer = false;
    Edit->ConfirmFilesMove = [&](const std::string& Q) {
        Asked.push_back(Q);
        return Answer;
    };

    // Another process's drag of the same format is no drag of ours.
    auto* Foreign = new QMimeData;
    Foreign->setData(kTreeNodesFormat, "1:2");
    EXPECT_FALSE(DragOnto(P, To, Qt::NoModifier, Foreign));
    // A folder onto a project without Ctrl is not taken.
    EXPECT_FALSE(DragOnto(To, P, Qt::NoModifier));

    // Near the bottom edge the tree scrolls a line at a time until the drag leaves.
    auto* Fill = S.AddFolder(nullptr, "Fill");
    for (int K = 0; K < 60; ++K) S.NewProject(Fill, nullptr, "http://fill" + std::to_string(K) + ".test/", "fill");
    Tree.expandAll();
    QScrollBar* Bar = Tree.verticalScrollBar();
    {
        Select(P);
        std::unique_ptr<QMimeData> Own(Model.mimeData({Model.IndexOf(P)}));
        Bar->setValue(0);
        QDragEnterEvent Near(QPoint(5, View->height() - 3), Qt::MoveAction, Own.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(View, &Near);
        EXPECT_GT(Bar->value(), 0);
        EXPECT_TRUE(Edit->DragScrolling());
        QDragLeaveEvent Leave;
        QApplication::sendEvent(View, &Leave);
        EXPECT_FALSE(Edit->DragScrolling());
        Bar->setValue(0);
    }

    // Declined: the project moves, its files stay.
    ASSERT_TRUE(DragOnto(P, To, Qt::NoModifier));
    ASSERT_TRUE(twtest::PumpUntil([&] { return Model.ParentOf(P) == To; }, 5000));
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0], "Do you want to move downloaded Project files to the new location?");
    EXPECT_EQ(ReadFile(Old + "/dragged.test/3.html"), "3");

    // Back to its old folder, then into the other root again, this time with its files.
    ASSERT_TRUE(DragOnto(P, From, Qt::NoModifier));
    ASSERT_TRUE(twtest::PumpUntil([&] { return Model.ParentOf(P) == From; }, 5000));
    Answer = true;
    ASSERT_TRUE(DragOnto(P, To, Qt::NoModifier));
    ASSERT_TRUE(twtest::PumpUntil([&] { return Model.ParentOf(P) == To && !S.Commands().FilesMoving(*P); }, 30000));
    EXPECT_EQ(Asked.size(), 3u);
    for (int K = 0; K < 20; ++K)
        EXPECT_EQ(ReadFile(New + "/dragged.test/" + std::to_string(K) + ".html"), std::to_string(K)) << K;
    EXPECT_EQ(::access((Old + "/dragged.test").c_str(), F_OK), -1);
    std::string Line;
    P->GetUrlMap()->Get(0, Line);
    EXPECT_EQ(Line.rfind(FromSystemPath(New) + "\\dragged.test\\", 0), 0u) << Line;
    EXPECT_EQ(Tree.selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(S.SelectedObject(), P);
    P->CloseUrlMap();
    P->DeleteUrlMap();
    std::system(("rm -rf '" + Base + "'").c_str());
}

namespace {

// Protect: the selected projects get the new password (the folder among them is left alone);
// a project that has one already asks for it first, and a wrong or cancelled answer changes
// nothing.
TEST_F(EditCommands, ProtectAsksTheOldPasswordAndSkipsFolders) {
    TProgramShell& S = Form->Shell();
    TProjectTreeModel& Model = S.Tree();
    auto* Folder = S.AddFolder(nullptr, "Guarded");
    TDClass* A = S.NewProject(Folder, nullptr, "http://a.test/", "a");
    TDClass* B = S.NewProject(Folder, nullptr, "http://b.test/", "b");
    ASSERT_TRUE(A && B);
    ASSERT_NE(Edit->ProtectAction(), nullptr);
    QTreeView& Tree = *Form->Tree();
    Tree.expandAll();
    auto Select = [&](std::vector<TQBClass*> Nodes) {
        Tree.selectionModel()->clearSelection();
        for (TQBClass* O : Nodes)
            Tree.selectionModel()->select(Model.IndexOf(O), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    std::vector<std::string> Asked;
    bool Answer = false;
    Edit->AskProjectPassword = [&](const std::string& Stored) {
        Asked.push_back(Stored);
        return Answer;
    };
    std::vector<TQBClass*> Given;
    Edit->SetProtection = [&](const std::vector<TQBClass*>& Nodes) {
        Given = Nodes;
        for (TQBClass* N : Nodes)
            if (auto* P = dynamic_cast<TDClass*>(N)) P->Protection = "new";
        return true;
    };
    Select({Folder, A});
    EXPECT_EQ(Edit->Protect(), 1);
    EXPECT_TRUE(Asked.empty());
    EXPECT_EQ(A->Protection, "new");
    EXPECT_TRUE(B->Protection.empty());

    // A now guards itself: the wrong answer stops the change for both.
    Select({A, B});
    EXPECT_EQ(Edit->Protect(), 0);
    EXPECT_EQ(Asked, std::vector<std::string>{"new"});
    EXPECT_TRUE(B->Protection.empty());
    Answer = true;
    EXPECT_EQ(Edit->Protect(), 2);
    EXPECT_EQ(B->Protection, "new");
    Select({Folder});
    Given.clear();
    EXPECT_EQ(Edit->Protect(), 0);
    EXPECT_TRUE(Given.empty());
}

}  // namespace

namespace {

// A page posted to "/addpage" opens the add-page window; Save makes a project for the page in
// the chosen folder, limited to the page and in a folder of its own, with its cookies, and the
// page (its selection) is stored beneath that folder by the engine.
TEST_F(EditCommands, AddPageMakesAProjectAndStoresThePage) {
    char Temp[] = "/tmp/tw_add_page_XXXXXX";
    ASSERT_NE(mkdtemp(Temp), nullptr);
    const std::string Root = Temp;
    TProgramShell& S = Form->Shell();
    auto* Folder = S.AddFolder(nullptr, "Sent pages");
    Folder->Dir = FromSystemPath(Root) + "\\";
    const std::string Body = "URL=http://page.test/a/p.html\nTitle=Sent\nCookie=sid=1\nHTML=" +
                             Base64Encode("<html><body>whole page</body></html>") + "\nSel=" +
                             Base64Encode("<p>only the selection</p>") + "\n";
    ASSERT_TRUE(S.OnAddPage) << "the window listens to the server's pages";
    S.OnAddPage(Body);
    auto* D = Form->findChild<TdlgAddPage*>();
    ASSERT_NE(D, nullptr);
    EXPECT_EQ(D->findChild<QLineEdit*>("edtTitle")->text(), "Sent");
    // The window's folder list holds every folder; pick ours.
    QPointer<TdlgAddPage> Window(D);
    TWindowAddPageHost Host(S);
    const auto Folders = Host.Folders();
    int Row = -1;
    for (std::size_t I = 0; I < Folders.size(); ++I)
        if (Folders[I].first == Folder) Row = int(I);
    ASSERT_GE(Row, 0);
    D->SelectFolder(Row);
    const int Before = Folder->ChildCount();
    D->findChild<QPushButton*>("Button1")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Window.isNull(); }, 10000)) << "the window goes when saved";
    ASSERT_EQ(Folder->ChildCount(), Before + 1);
    auto& P = static_cast<TDClass&>(*Folder->Children.back());
    EXPECT_EQ(P.Caption, "Sent");
    EXPECT_EQ(P.Lev, 0);
    EXPECT_EQ(P.FMGroup, 2);
    EXPECT_EQ(P.Dir, FromSystemPath(Root) + "\\" + std::to_string(P.IID) + "\\");
    EXPECT_NE(P.URL.find("\r\nSetCookie=sid=1"), std::string::npos) << P.URL;
    // The stored page: somewhere beneath the project's own folder, holding the selection.
    const std::string Own = Root + "/" + std::to_string(P.IID);
    std::string Found;
    const bool Stored = QTest::qWaitFor(
        [&] {
            std::error_code E;
            for (auto It = std::filesystem::recursive_directory_iterator(Own, E);
                 !E && It != std::filesystem::recursive_directory_iterator(); It.increment(E)) {
                const std::string Name = It->path().filename().string();
                if (!It->is_regular_file() || Name == "descr.qb3" || Name.starts_with(".~")) continue;
                std::ifstream In(It->path());
                std::string Text((std::istreambuf_iterator<char>(In)), {});
                if (Text.find("only the selection") != std::string::npos) {
                    Found = It->path().string();
                    return true;
                }
            }
            return false;
        },
        60000);
    EXPECT_TRUE(Stored) << "no stored page beneath " << Own;
    // The page's parse ends and its project stops before the window goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return P.ParsePendingCount.load() == 0; }, 60000));
    S.Commands().StopProject(P);
    EXPECT_TRUE(QTest::qWaitFor([&] { return P.ParsePendingCount.load() == 0 && P.QueuedCount.load() == 0; }, 60000));
    std::filesystem::remove_all(Root);
}

}  // namespace
