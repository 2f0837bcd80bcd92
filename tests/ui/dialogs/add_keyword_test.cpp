// The Add Keyword dialog over a project's URL map: OK only for a node of the kind the mode asks
// for, the keyword without its scheme; and the properties' browse buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <string>

#include "foundation/map_strings.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/dialogs/add_keyword.h"
#include "ui/dialogs/project_props.h"
#include "ui/monitor/dir_tree.h"

using namespace tw;

namespace {

// The parent is filled before its children are counted, so a node that was not yet expanded can be
// searched as well. The result is null when no child has exactly this name; callers must check it.
TDirNode* ChildNamed(TDirTree& T, TDirNode* Parent, const std::string& Name) {
    T.FillNode(Parent, false);
    for (int I = 0; I < TDirTree::NodeChildCount(Parent); ++I)
        if (TDirTree::NodeText(TDirTree::NodeChild(Parent, I)) == Name) return TDirTree::NodeChild(Parent, I);
    return nullptr;
}

TEST(AddKeyword, OkOnlyForTheKindTheModeAsksFor) {
    twtest::TempDir D;
    std::string Dir = D.path().string();
    // The map's entries use backslashes, so the folder is rewritten to match. Attach gets the same
    // prefix, with its closing backslash, as the entries start with.
    std::replace(Dir.begin(), Dir.end(), '/', '\\');
    Dir += "\\";
    TMapStringsA Map;
    Map.Add(Dir + "http@example.com\\docs\\a.htm");
    Map.Add(Dir + "http@example.com\\index.htm");
    TdlgAddR A;
    A.Attach(&Map, "Project", Dir);
    ASSERT_TRUE(A.Attached());
    TDirTree& T = A.View().Tree();
    TDirNode* Root = T.FirstChild(nullptr);
    ASSERT_NE(Root, nullptr);
    ASSERT_GT(TDirTree::NodeChildCount(Root), 0);
    TDirNode* Host = TDirTree::NodeChild(Root, 0);
    TDirNode* Docs = ChildNamed(T, Host, "docs");
    TDirNode* Index = ChildNamed(T, Host, "index.htm");
    ASSERT_NE(Docs, nullptr);
    ASSERT_NE(Index, nullptr);
    // Mode 0 accepts a host, 1 a folder and 2 a file. Each mode is also tried with a node of a
    // wrong kind, and the project root is refused in mode 0.
    const struct {
        int Mode;
        TDirNode* Node;
        bool Ok;
    } Rows[] = {{0, Root, false}, {0, Host, true},  {0, Docs, false}, {1, Host, false},
                {1, Docs, true},  {1, Index, false}, {2, Docs, false}, {2, Index, true}};
    auto* Ok = A.findChild<QPushButton*>("btnOK");
    for (const auto& R : Rows) {
        // Mode and selection are both set before UpdateOk, which works out the button again from
        // the two.
        A.Mode = R.Mode;
        A.View().setCurrentIndex(T.IndexOf(R.Node));
        A.UpdateOk();
        EXPECT_EQ(Ok->isEnabled(), R.Ok) << R.Mode << " " << TDirTree::NodeText(R.Node);
    }
    A.View().setCurrentIndex(T.IndexOf(Host));
    EXPECT_EQ(A.Keyword(), "example.com");
    A.View().setCurrentIndex(T.IndexOf(Index));
    EXPECT_EQ(A.Keyword(), "index.htm");
    A.Detach();
    EXPECT_FALSE(A.Attached());
}

TEST(AddKeyword, BrowsingNeedsTheProjectTheDialogWasOpenedFor) {
    TDClass P;
    P.SetDefaults();
    TdlgProp D;
    D.EditedProject().AssignSettings(&P, true);
    D.StartPage = kPropServers;
    // StartPage is set before show, so the dialog comes up on the servers page with the browse
    // button.
    D.show();
    QApplication::processEvents();
    // A new project (no source project) has no tree to browse: nothing opens.
    D.findChild<QPushButton*>("SpeedButton1")->click();
    // A dialog that was never created and one that exists but is hidden both count as not opened;
    // the null check must come first.
    EXPECT_FALSE(D.AddKeywordDialog() && D.AddKeywordDialog()->isVisible());
    EXPECT_TRUE(D.findChild<QLineEdit*>("edtLSrvs")->text().isEmpty());
}

}  // namespace
