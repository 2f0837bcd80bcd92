// Moving projects and folders in the tree: which drags are taken, where each kind of drop puts
// the nodes (checked by Qt's model tester on every change), when moving the files is offered,
// and the automation's move.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <memory>
#include <string>
#include <vector>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/project_move.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/project_tree_fixture.h"

using namespace tw;

namespace {

// Runs drops and direct moves on a small folder tree and compares the resulting tree text, the
// nodes reported as moved and the file moves offered. The fixture builds the same tree before each
// test, and the table test builds it again before each case, since a drop changes it. Other has a
// download folder of its own, so a project dragged there from Sites changes its root, which is
// what triggers an offer. The callback given to the drop stands in for the user's answer to that
// offer.
class Move : public treetest::ProjectTreeTest {
protected:
    void SetUp() override { Build(); }
    // Sites (a, b, Sub (c)), Other (d) with a download folder of its own.
    void Build() {
        // The tester watches the model, so it goes first, and both go before the globals are reset
        // and the tree is built anew.
        Tester.reset();
        Model.reset();
        ResetEngineGlobals();
        BuildTree("Sites(a b Sub(c)) Other(d)");
        FolderNode("Other")->Dir = "\\data\\other\\";
    }
};

TEST_F(Move, DropsPutNodesWhereTheRulesSay) {
    struct Case {
        const char* Name;
        std::vector<const char*> Dragged;
        const char* Target;
        bool Ctrl;
        // One dot per level below the root, in display order: "Sites .Sub ..c" is c inside Sub
        // inside Sites.
        const char* Shape;
        // Counts dragged nodes, not their contents: Sub with c inside it counts as 1, a refused
        // drop as 0.
        int Moved;
        std::vector<const char*> Offered;  // projects whose file move was offered
    } Cases[] = {
        {"project onto a folder of another root", {"a"}, "Other", false,
         "Sites .b .Sub ..c Other .d .a ", 1, {"a"}},
        {"project onto a project of another folder", {"a"}, "d", false,
         "Sites .b .Sub ..c Other .a .d ", 1, {"a"}},
        {"project onto a project of the same folder", {"b"}, "a", false,
         "Sites .b .a .Sub ..c Other .d ", 1, {}},
        {"project into a folder of the same root", {"c"}, "Sites", false,
         "Sites .a .b .Sub .c Other .d ", 1, {}},
        {"two projects keep their order", {"b", "a"}, "Other", false,
         "Sites .Sub ..c Other .d .a .b ", 2, {"a", "b"}},
        {"folder before a folder", {"Sub"}, "Other", false,
         "Sites .a .b Sub .c Other .d ", 1, {}},
        {"folder into a folder with Ctrl", {"Sub"}, "Other", true,
         "Sites .a .b Other .d .Sub ..c ", 1, {}},
        {"folder onto a project without Ctrl", {"Sub"}, "d", false,
         "Sites .a .b .Sub ..c Other .d ", 0, {}},
        {"folder onto a project with Ctrl", {"Sub"}, "d", true,
         "Sites .a .b Other .Sub ..c .d ", 1, {}},
        {"folder into its own subtree with Ctrl", {"Sites"}, "Sub", true,
         "Sites .a .b .Sub ..c Other .d ", 0, {}},
        {"folder before a node of its own subtree", {"Sites"}, "c", true,
         "Sites .a .b .Sub ..c Other .d ", 0, {}},
        {"onto one of the dragged nodes", {"a", "b"}, "b", false,
         "Sites .a .b .Sub ..c Other .d ", 0, {}},
    };
    for (const auto& C : Cases) {
        Build();
        std::vector<TQBClass*> Dragged;
        // Nodes are looked up after the rebuild, because pointers from the previous case belong to
        // a tree that is gone. They are passed in the order listed, so {"b", "a"} shows that the
        // result follows tree order, not selection order.
        for (const char* D : C.Dragged) Dragged.push_back(Node(D));
        std::vector<std::string> Offered;
        const auto Moved = DropTreeNodes(*Model, Dragged, Node(C.Target), C.Ctrl,
                                         [&Offered](const TProjectFilesMove& M) {
                                             Offered.push_back(M.Project->Caption);
                                             return true;
                                         });
        EXPECT_EQ(Shape(), C.Shape) << C.Name;
        EXPECT_EQ(int(Moved.size()), C.Moved) << C.Name;
        EXPECT_EQ(Offered, std::vector<std::string>(C.Offered.begin(), C.Offered.end())) << C.Name;
    }
}

TEST_F(Move, DecliningTheFileMoveEndsTheDropWithTheProjectMoved) {
    std::vector<TProjectFilesMove> Offers;
    DropTreeNodes(*Model, {Node("a"), Node("b")}, Node("Other"), false,
                  [&Offers](const TProjectFilesMove& M) {
                      // By the time of this call a is already under Other, so declining does not
                      // undo its move; it only keeps b from being handled.
                      Offers.push_back(M);
                      return false;
                  });
    EXPECT_EQ(Shape(), "Sites .b .Sub ..c Other .d .a ");
    ASSERT_EQ(Offers.size(), 1u);
    EXPECT_EQ(Offers[0].NewRoot, "\\data\\other\\");
    EXPECT_NE(Offers[0].OldRoot, Offers[0].NewRoot);
}

TEST_F(Move, AProjectWithItsOwnFolderIsOfferedNoFileMove) {
    // The project's own folder takes precedence over that of its parent, so its root is the same
    // before and after the drop.
    static_cast<TDClass*>(Node("a"))->Dir = "\\mine\\";
    int Offers = 0;
    DropTreeNodes(*Model, {Node("a")}, Node("Other"), false, [&Offers](const TProjectFilesMove&) {
        ++Offers;
        return true;
    });
    EXPECT_EQ(Offers, 0);
    EXPECT_EQ(Shape(), "Sites .b .Sub ..c Other .d .a ");
}

TEST_F(Move, TheAutomationsMoveAppendsAndComparesRoots) {
    TProjectFilesMove M;
    EXPECT_TRUE(MoveProjectToFolder(*Model, *static_cast<TDClass*>(Node("a")),
                                    *static_cast<TDContainer*>(Node("Other")), M));
    EXPECT_EQ(Shape(), "Sites .b .Sub ..c Other .d .a ");
    // The result tells whether the download root changed, not whether the move took place: c
    // leaves Sub for the end of Sites, yet the answer is false because both share a root.
    EXPECT_FALSE(MoveProjectToFolder(*Model, *static_cast<TDClass*>(Node("c")),
                                     *static_cast<TDContainer*>(Node("Sites")), M));
    EXPECT_EQ(Shape(), "Sites .b .Sub .c Other .d .a ");
    EXPECT_TRUE(TreeDragAccepted(Node("a"), Node("d"), false));
    // Without Ctrl a folder is taken only by another folder, which it is placed before; a project
    // as target needs Ctrl, and empty space takes no folder.
    EXPECT_FALSE(TreeDragAccepted(Node("Sub"), Node("d"), false));
    EXPECT_TRUE(TreeDragAccepted(Node("Sub"), Node("d"), true));
    EXPECT_TRUE(TreeDragAccepted(Node("Sub"), Node("Other"), false));
    EXPECT_FALSE(TreeDragAccepted(Node("Sub"), nullptr, false));
}

}  // namespace
