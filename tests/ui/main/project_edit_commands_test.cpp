// The Projects page's clipboard and drops in the window: Copy puts the selected node's object
// text on the clipboard, Paste takes object text (its running lines turned off), flattened text
// (repaired on the clipboard too) and URL text, Ctrl+V reaches Paste from the keyboard, and
// drops of each format onto the tree make or extend projects.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>
#include <string>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/main/main_form.h"
#include "ui/main/project_edit_commands.h"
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
    for (const auto& C : Cases) {
        auto* Data = new QMimeData;
        Data->setData(C.Mime, C.Data);
        QWidget* View = Form->Tree()->viewport();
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

TEST_F(EditCommands, TheClipboardCatcherMakesProjectsOnlyWhenSwitchedOn) {
    Form->show();
    SetClip("http://caught.example/a.html");
    Edit->CatchClipboard();
    EXPECT_EQ(AddedCount(), 0) << "off by default";
    Form->Shell().Settings().SetInt(TSetting::MClipboard, 1);
    Form->Shell().Settings().SetInt(TSetting::MUseDefaults, 1);
    Edit->CatchClipboard();
    Edit->CatchClipboard();
    ASSERT_EQ(AddedCount(), 1);
    EXPECT_EQ(Added(0).URL, "http://caught.example/a.html");
    SetClip("http://caught.example/setup.zip");  // an extension of the default filter list
    Edit->CatchClipboard();
    EXPECT_EQ(AddedCount(), 1);
}

}  // namespace
